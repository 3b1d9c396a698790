// SPDX-License-Identifier: MIT
// The session report's page script: draws the plot from the embedded data, moves a time cursor
// over it, zooms to a dragged span, and ties the log to the cursor. It reads only the JSON block
// with id "session-data" and makes no request of any kind.
(function () {
  "use strict";

  var data = JSON.parse(document.getElementById("session-data").textContent);
  var fps = data.fps || 120;
  var frame = 1 / fps;
  var svgNs = "http://www.w3.org/2000/svg";
  // The one palette of the session's pictures, the same as the SVG's: a stroke per role.
  var palette = data.palette || {};
  function stroke(role) { return palette[role] || { colour: "#000", dash: "", width: 1 }; }
  function strokeAttrs(role, attrs) {
    var s = stroke(role);
    attrs.stroke = s.colour; attrs["stroke-width"] = s.width;
    if (s.dash) { attrs["stroke-dasharray"] = s.dash; }
    return attrs;
  }

  // The legend's words per role, the same as the SVG's ("held by the player", "mark", ...).
  var legendNames = data.legend || {};
  function legendName(role, fallback) { return legendNames[role] || fallback; }

  var plotBox = document.getElementById("plot");
  var readout = document.getElementById("readout");
  var readoutHelp = readout.innerHTML;
  var logBody = document.getElementById("log-body");
  var logFilter = document.getElementById("log-filter");
  var sourceBox = document.getElementById("log-sources");
  var viewLabel = document.getElementById("view-label");

  var left = 78, right = 36, panelHeight = 110, panelGap = 34, top = 22, axisHeight = 28;
  // Room for a time label on the axis, px: the tick count follows the width.
  var tickRoom = 88;
  // The data counts in frames; the page in seconds of host time.
  function toSeconds(series) { series.t = series.f.map(function (f) { return f / fps; }); }
  data.panels.forEach(function (panel) { panel.series.forEach(toSeconds); });
  (data.texts || []).forEach(toSeconds);
  data.marks.forEach(function (mark) { mark.t = mark.f / fps; mark.kind = mark.kind || "mark"; });
  data.log.forEach(function (line) { line[0] = line[0] / fps; });
  data.start = data.startFrame / fps;
  data.end = data.endFrame / fps;
  var fullEnd = data.end > data.start ? data.end : data.start + frame;
  // The whole run starts at a tick: at 0:00.000 for a game that started with the run.
  var firstStep = timeStep(fullEnd - data.start, 8);
  var fullStart = Math.floor(data.start / firstStep + 1e-9) * firstStep;
  var view = { start: fullStart, end: fullEnd };
  // Where the gravity changed: the change points of the gravity series after its first value.
  var gravityChanges = [];
  data.panels.forEach(function (panel) {
    panel.series.forEach(function (series) {
      if (series.role !== "gravity") { return; }
      var before = null;
      series.v.forEach(function (v, i) {
        if (v !== null && before !== null && v !== before) { gravityChanges.push({ t: series.t[i], v: v }); }
        if (v !== null) { before = v; }
      });
    });
  });
  var cursor = null;
  var width = 0;
  var svg = null;
  var dragStart = null;
  var selection = null;
  var cursorLine = null;

  // ---- values
  // Index of the last change point at or before t, or -1.
  function pointAt(series, t) {
    var times = series.t, lo = 0, hi = times.length - 1, found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (times[mid] <= t + 1e-9) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    return found;
  }
  function valueAt(series, t) {
    var i = pointAt(series, t);
    return i < 0 ? null : series.v[i];
  }
  function snap(t) { return Math.round(t * fps) / fps; }
  // m:ss.mmm, as everywhere in the session's pictures: minutes are not carried into hours.
  function formatTime(t) {
    // Whole milliseconds first, so that no rounding ever shows 60 seconds.
    var units = Math.round(Math.abs(t) * 1000), m = Math.floor(units / 60000), ms = units % 60000;
    var sec = Math.floor(ms / 1000), milli = ms % 1000;
    return (t < 0 && units > 0 ? "-" : "") + m + ":" + (sec < 10 ? "0" : "") + sec + "." +
      (milli < 100 ? (milli < 10 ? "00" : "0") : "") + milli;
  }
  // A round step for about `count` time ticks over `span` seconds: 1, 2 or 5 times a power of
  // ten below a second, then 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, hours, days.
  function timeStep(span, count) {
    var timeSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];
    if (!(span > 0) || !isFinite(span) || !(count >= 1)) { return 1; }
    var raw = span / count, i;
    if (raw < 1) { return Math.max(niceStep(span, count), 0.001); }
    for (i = 0; i < timeSteps.length; i++) { if (raw <= timeSteps[i]) { return timeSteps[i]; } }
    return niceStep(raw / 86400, 1) * 86400;
  }
  function formatValue(v) {
    if (v === null || v === undefined) { return "\u2014"; }
    if (typeof v === "number") { return String(Math.round(v * 1e6) / 1e6); }
    return String(v);
  }

  // ---- drawing
  function el(name, attrs, parent) {
    var node = document.createElementNS(svgNs, name);
    for (var key in attrs) { node.setAttribute(key, attrs[key]); }
    if (parent) { parent.appendChild(node); }
    return node;
  }
  // A text's width as drawn (the SVG is in the page while it is drawn), else as estimated at
  // `perChar` pixels a character.
  function textWidth(node, perChar) {
    var measured = node.getComputedTextLength ? node.getComputedTextLength() : 0;
    return measured > 0 ? measured : node.textContent.length * perChar;
  }
  // Sets `node`'s text to `text`, cut to what `room` pixels hold and ended in an ellipsis when it
  // is longer (an SVG text does not wrap); a cut text gets the whole as its tooltip. Returns the
  // width it takes. A text well within the estimate is not measured.
  function fitText(node, text, room, perChar) {
    node.textContent = text;
    if (text.length * perChar <= room * 0.8) { return text.length * perChar; }
    var width = textWidth(node, perChar);
    if (width <= room) { return width; }
    var lo = 0, hi = text.length - 1; // the characters kept before the ellipsis
    while (lo < hi) {
      var mid = Math.ceil((lo + hi) / 2);
      node.textContent = text.slice(0, mid) + "\u2026";
      if (textWidth(node, perChar) <= room) { lo = mid; } else { hi = mid - 1; }
    }
    node.textContent = text.slice(0, lo) + "\u2026";
    width = textWidth(node, perChar);
    el("title", {}, node).textContent = text;
    return width;
  }
  function xOf(t) { return left + (t - view.start) / (view.end - view.start) * (width - left - right); }
  function tOf(x) { return view.start + (x - left) / (width - left - right) * (view.end - view.start); }
  function niceStep(span, count) {
    if (!(span > 0)) { return 1; }
    var raw = span / count, power = Math.pow(10, Math.floor(Math.log10(raw)));
    var factors = [1, 2, 5, 10];
    for (var i = 0; i < factors.length; i++) { if (raw <= factors[i] * power) { return factors[i] * power; } }
    return 10 * power;
  }
  // A panel's span and tick step: an input axis's own (-1 to 1), else the values of the whole run,
  // rounded out to whole ticks, as the SVG and PNG plot draw it (a tenth of the value at the
  // least, so that a flat line sits inside its panel).
  function panelRange(panel) {
    if (panel.min !== undefined && panel.max !== undefined) {
      return [panel.min, panel.max, niceStep(panel.max - panel.min, 4)];
    }
    var lo = Infinity, hi = -Infinity;
    panel.series.forEach(function (s) {
      s.v.forEach(function (v) { if (v !== null) { if (v < lo) { lo = v; } if (v > hi) { hi = v; } } });
    });
    if (lo === Infinity) { lo = 0; hi = 1; }
    var step = niceStep(Math.max(hi - lo, Math.max(Math.abs(hi), 1) * 0.1), 4);
    var a = Math.floor(lo / step) * step, b = Math.ceil(hi / step) * step;
    if (b - a < step) { b = a + step; }
    return [a, b, step];
  }

  // A step line through the change points inside the view, with at most three vertices per pixel
  // column (the lowest, the highest and the last value there): the drawing is thinned, the values
  // under the cursor are not.
  function stepPath(series, y) {
    var times = series.t, values = series.v;
    var d = [], pen = false, current = 0, column = null, columnMin = 0, columnMax = 0;
    function endColumn() {
      if (column === null) { return; }
      if (columnMin !== columnMax) {
        d.push("L" + column + " " + y(columnMin).toFixed(1) + "L" + column + " " + y(columnMax).toFixed(1));
      }
      d.push("L" + column + " " + y(current).toFixed(1));
      column = null;
    }
    for (var i = Math.max(0, pointAt(series, view.start)); i < times.length && times[i] <= view.end; i++) {
      var v = values[i];
      var px = Math.round(xOf(Math.max(times[i], view.start)));
      if (v === null) {
        if (pen) { endColumn(); d.push("L" + px + " " + y(current).toFixed(1)); }
        pen = false;
        continue;
      }
      if (!pen) {
        d.push("M" + px + " " + y(v).toFixed(1));
        pen = true; current = v; column = null;
        continue;
      }
      if (column === px) {
        columnMin = Math.min(columnMin, v); columnMax = Math.max(columnMax, v); current = v;
        continue;
      }
      endColumn();
      d.push("L" + px + " " + y(current).toFixed(1));
      column = px; columnMin = Math.min(current, v); columnMax = Math.max(current, v); current = v;
    }
    endColumn();
    if (pen) { d.push("L" + Math.round(xOf(Math.min(view.end, data.end))) + " " + y(current).toFixed(1)); }
    return d.join("");
  }

  function draw() {
    width = Math.max(240, plotBox.clientWidth || 960);
    // A narrow window keeps the plot: smaller margins, fewer ticks.
    left = width < 560 ? 48 : 78;
    right = width < 560 ? 10 : 36;
    var panels = data.panels;
    var height = top + panels.length * (panelHeight + panelGap) + axisHeight;
    svg = el("svg", { width: width, height: height, viewBox: "0 0 " + width + " " + height, role: "img",
                      "aria-label": "Plot of the session" });
    el("rect", { x: 0, y: 0, width: width, height: height, fill: "#fff" }, svg);
    // In the page from the start, so that a text's width can be measured as it is drawn.
    plotBox.textContent = "";
    plotBox.appendChild(svg);
    var xStep = timeStep(view.end - view.start, Math.max(2, Math.floor((width - left - right) / tickRoom)));
    panels.forEach(function (panel, p) {
      var y0 = top + p * (panelHeight + panelGap), y1 = y0 + panelHeight;
      var range = panelRange(panel);
      var y = function (v) { return y1 - (v - range[0]) / (range[1] - range[0]) * panelHeight; };
      var g = el("g", { "class": "panel", "data-panel": panel.title }, svg);
      el("rect", { x: left, y: y0, width: width - left - right, height: panelHeight, fill: "#fafafa", stroke: "#bbb" }, g);
      // A title or a legend name too long for the plot's width ends in an ellipsis (an SVG text
      // does not wrap): the title keeps at least half the width, the legend what is left.
      var room = width - left - right;
      var legendWidth = panel.series.reduce(function (n, s) { return n + 34 + 6.5 * legendName(s.role, s.name).length; }, 0);
      var title = el("text", { x: left, y: y0 - 6, "class": "panel-title" }, g);
      var titleWidth = fitText(title, panel.title, Math.max(room / 2, room - legendWidth - 16), 8);
      var yStep = range[2];
      for (var v = Math.ceil(range[0] / yStep) * yStep; v <= range[1] + 1e-9; v += yStep) {
        el("line", { x1: left, x2: width - right, y1: y(v), y2: y(v), stroke: "#e4e4e4" }, g);
        var label = el("text", { x: left - 6, y: y(v) + 4, "text-anchor": "end", "class": "tick" }, g);
        label.textContent = formatValue(Math.round(v / yStep) * yStep);
      }
      for (var k = Math.ceil(view.start / xStep - 1e-9); k * xStep <= view.end + 1e-9; k++) {
        el("line", { x1: xOf(k * xStep), x2: xOf(k * xStep), y1: y0, y2: y1, stroke: "#eee" }, g);
      }
      // On a narrow plot the legend goes to the right end, after the title, as far as it fits.
      var legendX = Math.max(left + titleWidth + 16, width - right - legendWidth);
      panel.series.forEach(function (series) {
        el("path", strokeAttrs(series.role, { d: stepPath(series, y), fill: "none", "class": "series " + series.role,
                                              "data-series": series.name, "data-role": series.role }), g);
        // An entry with no room left is not drawn: the key above the plot names every line.
        if (width - right - legendX < 40) { return; }
        el("line", strokeAttrs(series.role, { x1: legendX, x2: legendX + 22, y1: y0 - 10, y2: y0 - 10, "class": "swatch" }), g);
        var name = el("text", { x: legendX + 26, y: y0 - 6, "class": "legend" }, g);
        legendX += 34 + fitText(name, legendName(series.role, series.name), width - right - legendX - 26, 6.5);
      });
    });
    var axisY = top + panels.length * (panelHeight + panelGap) - panelGap + 16;
    for (var k2 = Math.ceil(view.start / xStep - 1e-9); k2 * xStep <= view.end + 1e-9; k2++) {
      // A tick at the right end is written to its left, within the plot.
      var tickX = xOf(k2 * xStep);
      var tick = el("text", { x: tickX, y: axisY, "text-anchor": tickX > width - 30 ? "end" : "middle", "class": "tick time-tick" }, svg);
      tick.textContent = formatTime(k2 * xStep);
    }
    var plotBottom = top + panels.length * (panelHeight + panelGap) - panelGap;
    // One line of a kind per pixel column: a day holds thousands of marks, and a pixel shows one.
    // Pointing still finds every mark (nearMark), and zooming in draws each.
    var columnsOf = {};
    function taken(kind, t) {
      var columns = columnsOf[kind] || (columnsOf[kind] = {}), x = Math.round(xOf(t));
      if (columns[x]) { return true; }
      columns[x] = true;
      return false;
    }
    // A mark is a console line that matched --mark, or a plug-in's load or unload ("plugin").
    data.marks.forEach(function (mark) {
      if (mark.t < view.start || mark.t > view.end || taken(mark.kind, mark.t)) { return; }
      var line = el("line", strokeAttrs(mark.kind, { x1: xOf(mark.t), x2: xOf(mark.t), y1: top - 4, y2: plotBottom,
                                                     "class": mark.kind, "data-t": mark.t }), svg);
      var tip = el("title", {}, line);
      tip.textContent = formatTime(mark.t) + "  " + mark.text;
    });
    gravityChanges.forEach(function (change) {
      if (change.t < view.start || change.t > view.end || taken("gravity-change", change.t)) { return; }
      var line = el("line", strokeAttrs("gravity-change", { x1: xOf(change.t), x2: xOf(change.t), y1: top - 4,
                                                            y2: plotBottom, "class": "gravity-change", "data-t": change.t }), svg);
      var tip = el("title", {}, line);
      tip.textContent = formatTime(change.t) + "  gravity " + formatValue(change.v);
    });
    cursorLine = el("line", { x1: -10, x2: -10, y1: top - 4, y2: plotBottom, stroke: "#000", "stroke-width": 1,
                              "class": "cursor", visibility: "hidden" }, svg);
    selection = el("rect", { x: 0, y: top - 4, width: 0, height: plotBottom - top + 4, fill: "rgba(31,119,180,0.15)",
                             visibility: "hidden", "class": "selection" }, svg);
    viewLabel.textContent = view.start === fullStart && view.end === fullEnd
      ? "whole run, " + formatTime(fullStart) + " to " + formatTime(fullEnd)
      : "zoomed to " + formatTime(view.start) + " \u2013 " + formatTime(view.end) + " (double-click the plot for the whole run)";
    document.getElementById("whole-run").hidden = view.start === fullStart && view.end === fullEnd;
    if (cursor !== null) { showCursor(cursor, false); }
  }

  // ---- cursor
  function hideCursor() {
    cursor = null;
    if (cursorLine) { cursorLine.setAttribute("visibility", "hidden"); }
    readout.innerHTML = readoutHelp;
    highlightLog(false);
  }
  function showCursor(t, scrollLog) {
    cursor = snap(Math.min(Math.max(t, fullStart), fullEnd));
    if (cursorLine) {
      var inView = cursor >= view.start && cursor <= view.end;
      cursorLine.setAttribute("x1", xOf(cursor));
      cursorLine.setAttribute("x2", xOf(cursor));
      cursorLine.setAttribute("visibility", inView ? "visible" : "hidden");
    }
    var rows = ["<tr><th>time</th><td>" + formatTime(cursor) + "</td></tr>"];
    data.panels.forEach(function (panel) {
      panel.series.forEach(function (series) {
        rows.push("<tr><th>" + escapeHtml(series.name) + "</th><td>" + escapeHtml(formatValue(valueAt(series, cursor))) + "</td></tr>");
      });
    });
    (data.texts || []).forEach(function (series) {
      rows.push("<tr><th>" + escapeHtml(series.name) + "</th><td>" + escapeHtml(formatValue(valueAt(series, cursor))) + "</td></tr>");
    });
    eventsAt(cursor).forEach(function (event) {
      rows.push("<tr class=\"event " + event.role + "\"><th>" + escapeHtml(legendName(event.role, event.role)) + "</th><td>" +
                escapeHtml(event.text) + "</td></tr>");
    });
    readout.innerHTML = "<table>" + rows.join("") + "</table>";
    highlightLog(scrollLog);
  }

  // The marks, plug-in loads and unloads and gravity changes of the frame at t, each with the role
  // it is drawn in and its text. Both lists are in time order: found by halving.
  function eventsAt(t) {
    var found = [], half = frame / 2;
    function within(list, text) {
      var lo = 0, hi = list.length;
      while (lo < hi) { var mid = (lo + hi) >> 1; if (list[mid].t < t - half - 1e-9) { lo = mid + 1; } else { hi = mid; } }
      for (var i = lo; i < list.length && list[i].t <= t + half + 1e-9; i++) { found.push(text(list[i])); }
    }
    within(data.marks, function (mark) { return { role: mark.kind, text: mark.text }; });
    within(gravityChanges, function (change) { return { role: "gravity-change", text: "gravity " + formatValue(change.v) }; });
    return found;
  }

  // The key to every kind of line the plot draws, in the palette's order, as the SVG's legend.
  function buildKey() {
    var key = document.createElement("div");
    key.id = "key";
    key.className = "key";
    Object.keys(palette).forEach(function (role) {
      var item = document.createElement("span");
      item.className = "key-item";
      item.setAttribute("data-role", role);
      var swatch = el("svg", { width: 26, height: 10, "aria-hidden": "true" });
      el("line", strokeAttrs(role, { x1: 1, x2: 25, y1: 5, y2: 5 }), swatch);
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(" " + legendName(role, role)));
      key.appendChild(item);
    });
    var row = plotBox.closest(".plot-row");
    row.parentNode.insertBefore(key, row);
  }

  // ---- log
  var kinds = ["console", "chat", "error"];
  function escapeHtml(text) {
    return String(text).replace(/[&<>"]/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" }[c];
    });
  }
  function sourceOf(line) { return line[1] === 1 ? "chat: " + line[2] : kinds[line[1]]; }
  // The log is drawn a chunk of lines at a time, and only the chunks near the log box's view: a
  // day-long log of tens of thousands of lines opens as fast as a short one. A chunk not drawn yet
  // is an empty block of about its height, so the scroll bar spans the whole log; it is drawn when
  // it scrolls near the view, when the cursor lights one of its lines, or before printing.
  var chunkSize = 256, rowHeight = 21;
  var logBox = logBody.closest(".log-box");
  var shownLines = [];   // the indexes of the lines that pass the filter, in order
  var chunks = [];       // per chunk of shownLines: its element and whether it is drawn
  var rowOf = {};        // line index -> its row, for the drawn chunks
  var lit = {};          // line index -> true, for the lines of the cursor's frame
  var watcher = window.IntersectionObserver ? new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) { if (entry.isIntersecting) { drawChunk(+entry.target.getAttribute("data-chunk")); } });
  }, { root: logBox, rootMargin: "600px 0px" }) : null;
  function rowHtml(i) {
    var line = data.log[i];
    return "<div role=\"row\" data-i=\"" + i + "\" class=\"row " + kinds[line[1]] + (lit[i] ? " now" : "") +
      "\"><span role=\"cell\" class=\"t\">" + formatTime(line[0]) + "</span> <span role=\"cell\" class=\"src\">" +
      escapeHtml(sourceOf(line)) + "</span> <span role=\"cell\" class=\"text\">" + escapeHtml(line[3]) + "</span></div>";
  }
  function drawChunk(c) {
    var chunk = chunks[c];
    if (!chunk || chunk.drawn) { return; }
    chunk.drawn = true;
    var html = [], end = Math.min(shownLines.length, (c + 1) * chunkSize);
    for (var k = c * chunkSize; k < end; k++) { html.push(rowHtml(shownLines[k])); }
    chunk.node.innerHTML = html.join("");
    chunk.node.style.height = "";
    var rows = chunk.node.children;
    for (var r = 0; r < rows.length; r++) { rowOf[shownLines[c * chunkSize + r]] = rows[r]; }
    if (watcher) { watcher.unobserve(chunk.node); }
  }
  // The chunks for shownLines, the first ones drawn at once (they are in view when the page opens).
  function layOutLog() {
    if (watcher) { watcher.disconnect(); }
    logBody.textContent = "";
    chunks = [];
    rowOf = {};
    for (var start = 0; start < shownLines.length; start += chunkSize) {
      var node = document.createElement("div");
      node.className = "chunk";
      node.setAttribute("data-chunk", String(chunks.length));
      node.style.height = Math.min(chunkSize, shownLines.length - start) * rowHeight + "px";
      logBody.appendChild(node);
      chunks.push({ node: node, drawn: false });
      if (watcher) { watcher.observe(node); }
    }
    drawChunk(0);
    if (!watcher) { for (var c = 1; c < chunks.length; c++) { drawChunk(c); } }
  }
  // The row of line i, drawing its chunk first; null when the filter hides the line.
  function rowFor(i) {
    if (!rowOf[i]) {
      var lo = 0, hi = shownLines.length;
      while (lo < hi) { var mid = (lo + hi) >> 1; if (shownLines[mid] < i) { lo = mid + 1; } else { hi = mid; } }
      if (lo < shownLines.length && shownLines[lo] === i) { drawChunk(Math.floor(lo / chunkSize)); }
    }
    return rowOf[i] || null;
  }
  function buildLog() {
    var sources = {};
    data.log.forEach(function (line) { sources[sourceOf(line)] = true; });
    Object.keys(sources).sort().forEach(function (source) {
      var label = document.createElement("label");
      var box = document.createElement("input");
      box.type = "checkbox"; box.checked = true; box.value = source; box.className = "source";
      box.addEventListener("change", applyFilter);
      label.appendChild(box);
      label.appendChild(document.createTextNode(" " + source));
      sourceBox.appendChild(label);
    });
    window.addEventListener("beforeprint", function () { for (var c = 0; c < chunks.length; c++) { drawChunk(c); } });
  }
  function applyFilter() {
    var text = logFilter.value.toLowerCase();
    var shown = {}, all = true;
    sourceBox.querySelectorAll("input.source").forEach(function (box) { shown[box.value] = box.checked; all = all && box.checked; });
    shownLines = [];
    for (var i = 0; i < data.log.length; i++) {
      var line = data.log[i];
      if (all && text === "") { shownLines.push(i); continue; }
      var source = sourceOf(line);
      if (shown[source] !== false && (text === "" || line[3].toLowerCase().indexOf(text) >= 0 ||
                                      source.toLowerCase().indexOf(text) >= 0)) { shownLines.push(i); }
    }
    layOutLog();
    document.getElementById("log-count").textContent = shownLines.length + " of " + data.log.length + " lines";
  }

  // Lights the log lines of the cursor's frame. The log is in time order, so the lines of one
  // moment are found by halving, whatever the length of the run.
  function highlightLog(scroll) {
    Object.keys(lit).forEach(function (i) { if (rowOf[i]) { rowOf[i].classList.remove("now"); } });
    lit = {};
    if (cursor === null) { return; }
    var half = frame / 2, lo = 0, hi = data.log.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (data.log[mid][0] < cursor - half - 1e-9) { lo = mid + 1; } else { hi = mid; }
    }
    var firstShown = null;
    for (var i = lo; i < data.log.length && data.log[i][0] <= cursor + half + 1e-9; i++) {
      lit[i] = true;
      var row = rowFor(i);
      if (row) {
        row.classList.add("now");
        if (firstShown === null) { firstShown = row; }
      }
    }
    // Only the log's own box scrolls: moving the page would slide it under a finger on the plot
    // (and the tap's click would land on whatever came there).
    if (scroll && firstShown) {
      var row0 = firstShown.getBoundingClientRect(), frameBox = logBox.getBoundingClientRect();
      var head = logBox.querySelector(".head").getBoundingClientRect().height;
      if (row0.top < frameBox.top + head || row0.bottom > frameBox.bottom) {
        logBox.scrollTop += row0.top - frameBox.top - head - (frameBox.height - head - row0.height) / 2;
      }
    }
  }

  // ---- events
  function plotX(event) {
    var box = svg.getBoundingClientRect();
    return event.clientX - box.left;
  }
  // A pixel spans many frames on a long run: within a few pixels of a mark, the cursor takes the
  // mark's own frame, so that pointing at a mark shows the values and the lines of its moment.
  function nearMark(x) {
    var best = null, bestDistance = 4;
    data.marks.forEach(function (mark) {
      var distance = Math.abs(xOf(mark.t) - x);
      if (mark.t >= view.start && mark.t <= view.end && distance <= bestDistance) { best = mark.t; bestDistance = distance; }
    });
    return best !== null ? best : tOf(x);
  }
  // Pointer events, so that a mouse, a pen and a finger all drive the cursor and the zoom: moving
  // (or touching) moves the cursor, a sideways drag zooms to its span. A vertical swipe on a touch
  // screen scrolls the page (touch-action in the style) and leaves the cursor where it was: a
  // finger moves the cursor only once it has gone sideways more than up or down, or when it
  // lifts without having moved (a tap); the browser's taking the swipe over cancels the rest.
  function clampX(event) { return Math.min(Math.max(plotX(event), left), width - right); }
  var touchStart = null;   // where a finger went down: {x, y} in the window, and the cursor before
  var touchSlop = 8;       // px a finger may stray before its move counts as a direction
  function sideways(event) {
    if (!touchStart) { return true; }
    if (!touchStart.decided) {
      var dx = Math.abs(event.clientX - touchStart.x), dy = Math.abs(event.clientY - touchStart.y);
      if (dx < touchSlop && dy < touchSlop) { return false; }
      touchStart.decided = true;
      touchStart.sideways = dx > dy;
    }
    return touchStart.sideways;
  }
  plotBox.addEventListener("pointermove", function (event) {
    if (!svg) { return; }
    if (event.pointerType === "touch" && (dragStart === null || !sideways(event))) { return; }
    var x = clampX(event);
    if (dragStart !== null) {
      selection.setAttribute("x", Math.min(dragStart, x));
      selection.setAttribute("width", Math.abs(x - dragStart));
      selection.setAttribute("visibility", "visible");
    }
    showCursor(nearMark(x), true);
  });
  plotBox.addEventListener("pointerdown", function (event) {
    if (!svg || (event.pointerType === "mouse" && event.button !== 0)) { return; }
    dragStart = clampX(event);
    if (event.pointerType === "touch") {
      touchStart = { x: event.clientX, y: event.clientY, cursor: cursor, decided: false, sideways: false };
    } else {
      touchStart = null;
      showCursor(nearMark(dragStart), true);
    }
    if (plotBox.setPointerCapture && event.pointerType !== "touch") { plotBox.setPointerCapture(event.pointerId); }
    if (event.pointerType === "mouse") { event.preventDefault(); }
  });
  function endDrag(event, cancelled) {
    if (dragStart === null) { return; }
    var x = clampX(event);
    var a = tOf(Math.min(dragStart, x)), b = tOf(Math.max(dragStart, x));
    var touched = touchStart;
    dragStart = null;
    touchStart = null;
    selection.setAttribute("visibility", "hidden");
    if (touched && (cancelled || (touched.decided && !touched.sideways))) {
      // A swipe up or down: the page scrolled; the cursor stays (or goes back) where it was.
      if (touched.cursor !== null) { showCursor(touched.cursor, false); } else if (cursor !== null) { hideCursor(); }
      return;
    }
    if (touched && !touched.decided) { showCursor(nearMark(x), true); return; }
    // A click or a tap is not a drag: zoom only to a span a few pixels and two frames wide.
    if (!cancelled && b - a >= 2 * frame && Math.abs(xOf(b) - xOf(a)) >= 4) {
      view = { start: a, end: b };
      draw();
    }
  }
  plotBox.addEventListener("pointerup", function (event) { endDrag(event, false); });
  plotBox.addEventListener("pointercancel", function (event) { endDrag(event, true); });
  document.getElementById("whole-run").addEventListener("click", function () {
    view = { start: fullStart, end: fullEnd };
    draw();
  });
  plotBox.addEventListener("dblclick", function () {
    view = { start: fullStart, end: fullEnd };
    draw();
  });
  logBody.addEventListener("click", function (event) {
    var row = event.target.closest(".row");
    if (!row) { return; }
    var t = data.log[+row.getAttribute("data-i")][0];
    if (t < view.start || t > view.end) {
      var span = view.end - view.start;
      view = { start: Math.max(fullStart, t - span / 2), end: Math.min(fullEnd, t + span / 2) };
      draw();
    }
    showCursor(t, false);
    // The moment the line tells of, in view: on a phone the plot is far above the log.
    var box = cursorLine.getBoundingClientRect();
    if (box.bottom < 0 || box.top > window.innerHeight || box.top < 0) {
      svg.scrollIntoView({ block: "start" });
    }
  });
  logFilter.addEventListener("input", applyFilter);
  window.addEventListener("resize", function () { draw(); });

  // What the browser tests and a curious reader may use from the console.
  window.varnexReport = {
    setCursor: function (t) { showCursor(t, true); },
    cursor: function () { return cursor; },
    view: function () { return { start: view.start, end: view.end }; },
    zoom: function (a, b) { view = { start: a, end: b }; draw(); },
    reset: function () { view = { start: fullStart, end: fullEnd }; draw(); }
  };

  buildKey();
  buildLog();
  applyFilter();
  draw();
  // When the page became usable, in milliseconds from the start of its load: for timing it.
  document.documentElement.setAttribute("data-ready-ms", performance.now().toFixed(1));
  document.documentElement.setAttribute("data-ready", "1");
})();
