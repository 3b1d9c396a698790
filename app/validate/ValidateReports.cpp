// SPDX-License-Identifier: MIT
// The reports of varnex validate for CI (see ValidateReports.h).
#include "ValidateReports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "output/TextOutput.h"

namespace varnex::validate {

namespace {

// `text` as a JSON string, quotes included (the report page's escapes).
std::string JsonString(const std::string& text) {
    std::string out;
    app::AppendJsonString(out, text);
    return out;
}

// Text for the JUnit file, through the XML sink: no byte that is no UTF-8, no control a parser
// refuses.
std::string Xml(const std::string& text) { return app::XmlLines(text); }

// Flushes before testing the stream, so that a write error still held in the buffer counts too;
// the reason printed is whatever errno holds at that point.
bool ReportWritten(std::ofstream& out, const std::string& path) {
    out.flush();
    if (!out) {
        std::fprintf(stderr, "varnex validate: %s: cannot write the report: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// Both reports count and mark failures by this rule: WARN and SKIP never fail a run, and PASS
// neither.
bool Failed(Verdict verdict) { return verdict == Verdict::Fail || verdict == Verdict::Crash || verdict == Verdict::Timeout; }

bool WriteJson(const std::string& path, const ValidateOptions& options, const std::vector<Ran>& ran, int passed, int failed,
               int skipped) {
    // Opened with trunc, so an older report at the path is replaced; if the open fails, the stream
    // stays bad, the writes do nothing, and ReportWritten reports the path.
    std::ofstream out(path, std::ios::trunc);
    out << "{\n  \"plugin\": " << JsonString(options.plugin) << ",\n  \"seed\": " << options.seed << ",\n  \"checks\": [\n";
    // A comma follows every entry but the last, so the array stays valid JSON: with three entries,
    // entries 0 and 1 get one and entry 2 none.
    for (std::size_t i = 0; i < ran.size(); ++i) {
        const CheckResult& r = ran[i].result;
        // The "stderr" key appears only when the check wrote something to standard error.
        out << "    {\"id\": " << JsonString(ran[i].id) << ", \"verdict\": " << JsonString(VerdictName(r.verdict))
            << ", \"figure\": " << JsonString(r.figure) << ", \"expected\": " << JsonString(r.expected)
            << ", \"actual\": " << JsonString(r.actual) << ", \"measured\": " << JsonString(r.measured)
            << ", \"seconds\": " << r.seconds << (r.errorOutput.empty() ? "" : ", \"stderr\": " + JsonString(r.errorOutput)) << "}"
            << (i + 1 < ran.size() ? "," : "") << "\n";
    }
    // "success" follows failed == 0, the same rule the SUCCESS or FAILURE summary line uses.
    out << "  ],\n  \"passed\": " << passed << ",\n  \"failed\": " << failed << ",\n  \"skipped\": " << skipped
        << ",\n  \"success\": " << (failed == 0 ? "true" : "false") << "\n}\n";
    return ReportWritten(out, path);
}

bool WriteJunit(const std::string& path, const std::vector<Ran>& ran, int failed, int skipped) {
    // The suite's time is the sum of the checks' own seconds, not the run's wall time: two
    // 3-second checks run side by side give time="6".
    double total = 0;
    for (const Ran& r : ran) {
        total += r.result.seconds;
    }
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"varnex validate\" tests=\"" << ran.size()
        << "\" failures=\"" << failed << "\" skipped=\"" << skipped << "\" time=\"" << total << "\">\n";
    for (const Ran& r : ran) {
        out << "  <testcase classname=\"validate\" name=\"" << Xml(r.id) << "\" time=\"" << r.result.seconds << "\">";
        // Failing verdicts become a failure element, skips a skipped element with their reason,
        // and PASS or WARN only the output elements.
        if (Failed(r.result.verdict)) {
            out << "<failure message=\"" << Xml(VerdictName(r.result.verdict)) << "\">" << Xml("expected: " + r.result.expected + "\ngot: " + r.result.actual)
                << "</failure>";
        } else if (r.result.verdict == Verdict::Skip) {
            out << "<skipped message=\"" << Xml(r.result.actual) << "\"/>";
        }
        out << "<system-out>" << Xml(r.result.figure + (r.result.measured.empty() ? "" : " | measured: " + r.result.measured))
            << "</system-out>" << (r.result.errorOutput.empty() ? "" : "<system-err>" + Xml(r.result.errorOutput) + "</system-err>")
            << "</testcase>\n";
    }
    out << "</testsuite>\n";
    return ReportWritten(out, path);
}

} // namespace varnex::validate
