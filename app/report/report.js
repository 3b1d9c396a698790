// The session report's page script: draws the plot from the embedded data, moves a time cursor
// over it, zooms to a dragged span, and ties the log to the cursor. It reads only the JSON block
// with id "session-data" and makes no request of any kind.
(function () {
  "use strict";

  var data = JSON.parse(document.getElementById("session-data").textContent);
  var fps = data.fps || 120;
  var frame = 1 / fps;
  var svgNs = "http://www.w3.org/2000/svg";
  var colors = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];

  var plotBox = document.getElementById("plot");
  var readout = document.getElementById("readout");
  var logBody = document.getElementById("log-body");
  var logFilter = document.getElementById("log-filter");
  var sourceBox = document.getElementById("log-sources");
  var viewLabel = document.getElementById("view-label");

  var left = 78, right = 36, panelHeight = 110, panelGap = 34, top = 22, axisHeight = 28;
  // The data counts in frames; the page in seconds of host time.
  function toSeconds(series) { series.t = series.f.map(function (f) { return f / fps; }); }
  data.panels.forEach(function (panel) { panel.series.forEach(toSeconds); });
  (data.texts || []).forEach(toSeconds);
  data.marks.forEach(function (mark) { mark.t = mark.f / fps; });
  data.log.forEach(function (line) { line[0] = line[0] / fps; });
  data.start = data.startFrame / fps;
  data.end = data.endFrame / fps;
  var fullStart = data.start, fullEnd = data.end > data.start ? data.end : data.start + frame;
  var view = { start: fullStart, end: fullEnd };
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
  // h:mm:ss.sss, with `decimals` digits of the seconds (3 when not given).
  function formatTime(t, decimals) {
    var digits = decimals === undefined ? 3 : decimals, scale = Math.pow(10, digits);
    // Whole units of the last digit, so that no rounding ever shows 60 seconds.
    var units = Math.round(Math.abs(t) * scale), minuteUnits = 60 * scale;
    var h = Math.floor(units / (60 * minuteUnits)), m = Math.floor(units / minuteUnits) % 60;
    var seconds = ((units % minuteUnits) / scale).toFixed(digits);
    return (t < 0 ? "-" : "") + (h > 0 ? h + ":" + (m < 10 ? "0" : "") : "") + m + ":" + (units % minuteUnits < 10 * scale ? "0" : "") + seconds;
  }
  // Digits that tell ticks `step` seconds apart from each other.
  function tickDecimals(step) { return step >= 1 ? 0 : Math.min(3, Math.ceil(-Math.log10(step) - 1e-9)); }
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
  function xOf(t) { return left + (t - view.start) / (view.end - view.start) * (width - left - right); }
  function tOf(x) { return view.start + (x - left) / (width - left - right) * (view.end - view.start); }
  function niceStep(span, count) {
    if (!(span > 0)) { return 1; }
    var raw = span / count, power = Math.pow(10, Math.floor(Math.log10(raw)));
    var factors = [1, 2, 5, 10];
    for (var i = 0; i < factors.length; i++) { if (raw <= factors[i] * power) { return factors[i] * power; } }
    return 10 * power;
  }
  function panelRange(panel) {
    if (panel.min !== undefined && panel.max !== undefined) { return [panel.min, panel.max]; }
    var lo = Infinity, hi = -Infinity;
    panel.series.forEach(function (s) {
      s.v.forEach(function (v) { if (v !== null) { if (v < lo) { lo = v; } if (v > hi) { hi = v; } } });
    });
    if (lo === Infinity) { lo = 0; hi = 1; }
    if (lo === hi) { lo -= 1; hi += 1; }
    var pad = (hi - lo) * 0.08;
    return [lo - pad, hi + pad];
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
    width = Math.max(480, plotBox.clientWidth || 960);
    var panels = data.panels;
    var height = top + panels.length * (panelHeight + panelGap) + axisHeight;
    svg = el("svg", { width: width, height: height, viewBox: "0 0 " + width + " " + height, role: "img",
                      "aria-label": "Plot of the session" });
    el("rect", { x: 0, y: 0, width: width, height: height, fill: "#fff" }, svg);
    var xStep = niceStep(view.end - view.start, 8);
    panels.forEach(function (panel, p) {
      var y0 = top + p * (panelHeight + panelGap), y1 = y0 + panelHeight;
      var range = panelRange(panel);
      var y = function (v) { return y1 - (v - range[0]) / (range[1] - range[0]) * panelHeight; };
      var g = el("g", { "class": "panel", "data-panel": panel.title }, svg);
      el("rect", { x: left, y: y0, width: width - left - right, height: panelHeight, fill: "#fafafa", stroke: "#bbb" }, g);
      var title = el("text", { x: left, y: y0 - 6, "class": "panel-title" }, g);
      title.textContent = panel.title;
      var yStep = niceStep(range[1] - range[0], 4);
      for (var v = Math.ceil(range[0] / yStep) * yStep; v <= range[1] + 1e-9; v += yStep) {
        el("line", { x1: left, x2: width - right, y1: y(v), y2: y(v), stroke: "#e4e4e4" }, g);
        var label = el("text", { x: left - 6, y: y(v) + 4, "text-anchor": "end", "class": "tick" }, g);
        label.textContent = formatValue(Math.round(v / yStep) * yStep);
      }
      for (var t = Math.ceil(view.start / xStep) * xStep; t <= view.end + 1e-9; t += xStep) {
        el("line", { x1: xOf(t), x2: xOf(t), y1: y0, y2: y1, stroke: "#eee" }, g);
      }
      var legendX = left + Math.max(140, 8 * panel.title.length + 24);
      panel.series.forEach(function (series, s) {
        var color = colors[s % colors.length];
        el("path", { d: stepPath(series, y), fill: "none", stroke: color, "stroke-width": s === 0 ? 2.2 : 1.4,
                     "class": "series", "data-series": series.name }, g);
        var swatch = el("text", { x: legendX, y: y0 - 6, fill: color, "class": "legend" }, g);
        swatch.textContent = "\u25A0 " + series.name;
        legendX += 18 + 7 * series.name.length;
      });
    });
    var axisY = top + panels.length * (panelHeight + panelGap) - panelGap + 16;
    for (var t2 = Math.ceil(view.start / xStep) * xStep; t2 <= view.end + 1e-9; t2 += xStep) {
      var tick = el("text", { x: xOf(t2), y: axisY, "text-anchor": "middle", "class": "tick" }, svg);
      tick.textContent = formatTime(t2, tickDecimals(xStep));
    }
    var plotBottom = top + panels.length * (panelHeight + panelGap) - panelGap;
    data.marks.forEach(function (mark) {
      if (mark.t < view.start || mark.t > view.end) { return; }
      var line = el("line", { x1: xOf(mark.t), x2: xOf(mark.t), y1: top - 4, y2: plotBottom, "class": "mark",
                              "data-t": mark.t, stroke: "#555", "stroke-dasharray": "5 4", "stroke-width": 1.2 }, svg);
      var tip = el("title", {}, line);
      tip.textContent = formatTime(mark.t) + "  " + mark.text;
    });
    cursorLine = el("line", { x1: -10, x2: -10, y1: top - 4, y2: plotBottom, stroke: "#000", "stroke-width": 1,
                              "class": "cursor", visibility: "hidden" }, svg);
    selection = el("rect", { x: 0, y: top - 4, width: 0, height: plotBottom - top + 4, fill: "rgba(31,119,180,0.15)",
                             visibility: "hidden", "class": "selection" }, svg);
    plotBox.textContent = "";
    plotBox.appendChild(svg);
    viewLabel.textContent = view.start === fullStart && view.end === fullEnd
      ? "whole run, " + formatTime(fullStart) + " to " + formatTime(fullEnd)
      : "zoomed to " + formatTime(view.start) + " \u2013 " + formatTime(view.end) + " (double-click the plot for the whole run)";
    if (cursor !== null) { showCursor(cursor, false); }
  }

  // ---- cursor
  function showCursor(t, scrollLog) {
    cursor = snap(Math.min(Math.max(t, fullStart), fullEnd));
    if (cursorLine) {
      var inView = cursor >= view.start && cursor <= view.end;
      cursorLine.setAttribute("x1", xOf(cursor));
      cursorLine.setAttribute("x2", xOf(cursor));
      cursorLine.setAttribute("visibility", inView ? "visible" : "hidden");
    }
    var rows = ["<tr><th>time</th><td>" + formatTime(cursor) + " (" + cursor.toFixed(3) + " s)</td></tr>"];
    data.panels.forEach(function (panel) {
      panel.series.forEach(function (series) {
        rows.push("<tr><th>" + escapeHtml(series.name) + "</th><td>" + escapeHtml(formatValue(valueAt(series, cursor))) + "</td></tr>");
      });
    });
    (data.texts || []).forEach(function (series) {
      rows.push("<tr><th>" + escapeHtml(series.name) + "</th><td>" + escapeHtml(formatValue(valueAt(series, cursor))) + "</td></tr>");
    });
    readout.innerHTML = "<table>" + rows.join("") + "</table>";
    highlightLog(scrollLog);
  }

  // Lights the log lines of the cursor's frame. The log is in time order, so the lines of one
  // moment are found by halving, whatever the length of the run.
  var litRows = [];
  function highlightLog(scroll) {
    litRows.forEach(function (i) { logRows[i].classList.remove("now"); });
    litRows = [];
    if (cursor === null) { return; }
    var half = frame / 2, lo = 0, hi = data.log.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (data.log[mid][0] < cursor - half - 1e-9) { lo = mid + 1; } else { hi = mid; }
    }
    var firstShown = null;
    for (var i = lo; i < data.log.length && data.log[i][0] <= cursor + half + 1e-9; i++) {
      logRows[i].classList.add("now");
      litRows.push(i);
      if (firstShown === null && logRows[i].style.display !== "none") { firstShown = logRows[i]; }
    }
    if (scroll && firstShown) { firstShown.scrollIntoView({ block: "nearest" }); }
  }

  // ---- log
  var kinds = ["console", "chat", "error"];
  var logRows = [];
  function escapeHtml(text) {
    return String(text).replace(/[&<>"]/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" }[c];
    });
  }
  function sourceOf(line) { return line[1] === 1 ? "chat: " + line[2] : kinds[line[1]]; }
  // Rows go into chunks of a few hundred that the browser lays out only when they scroll into
  // view: a day-long log of tens of thousands of lines opens as fast as a short one, and every
  // line is still in the page (for search, print and readers without styles).
  var chunkSize = 256;
  function buildLog() {
    var html = [];
    data.log.forEach(function (line, i) {
      if (i % chunkSize === 0) { html.push(i > 0 ? "</div><div class=\"chunk\">" : "<div class=\"chunk\">"); }
      html.push("<div role=\"row\" data-i=\"" + i + "\" class=\"row " + kinds[line[1]] + "\"><span role=\"cell\" class=\"t\">" +
                line[0].toFixed(3) + "</span> <span role=\"cell\" class=\"src\">" + escapeHtml(sourceOf(line)) +
                "</span> <span role=\"cell\" class=\"text\">" + escapeHtml(line[3]) + "</span></div>");
    });
    if (data.log.length > 0) { html.push("</div>"); }
    logBody.innerHTML = html.join("");
    logRows = Array.prototype.slice.call(logBody.querySelectorAll(".row"));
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
  }
  function applyFilter() {
    var text = logFilter.value.toLowerCase();
    var shown = {};
    sourceBox.querySelectorAll("input.source").forEach(function (box) { shown[box.value] = box.checked; });
    var count = 0;
    data.log.forEach(function (line, i) {
      var visible = shown[sourceOf(line)] !== false && (text === "" || line[3].toLowerCase().indexOf(text) >= 0 ||
                                                        sourceOf(line).toLowerCase().indexOf(text) >= 0);
      var display = visible ? "" : "none";
      if (logRows[i].style.display !== display) { logRows[i].style.display = display; }
      if (visible) { count++; }
    });
    document.getElementById("log-count").textContent = count + " of " + data.log.length + " lines";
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
  plotBox.addEventListener("mousemove", function (event) {
    if (!svg) { return; }
    var x = Math.min(Math.max(plotX(event), left), width - right);
    if (dragStart !== null) {
      selection.setAttribute("x", Math.min(dragStart, x));
      selection.setAttribute("width", Math.abs(x - dragStart));
      selection.setAttribute("visibility", "visible");
    }
    showCursor(nearMark(x), true);
  });
  plotBox.addEventListener("mousedown", function (event) {
    if (!svg || event.button !== 0) { return; }
    dragStart = Math.min(Math.max(plotX(event), left), width - right);
    event.preventDefault();
  });
  window.addEventListener("mouseup", function (event) {
    if (dragStart === null) { return; }
    var x = Math.min(Math.max(plotX(event), left), width - right);
    var a = tOf(Math.min(dragStart, x)), b = tOf(Math.max(dragStart, x));
    dragStart = null;
    selection.setAttribute("visibility", "hidden");
    // A click is not a drag: zoom only to a span a few pixels and two frames wide.
    if (b - a >= 2 * frame && Math.abs(xOf(b) - xOf(a)) >= 4) {
      view = { start: a, end: b };
      draw();
    }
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

  buildLog();
  applyFilter();
  draw();
  document.documentElement.setAttribute("data-ready", "1");
})();
