// A fresh host with the journal on, and helpers to load plug-ins and read what they did.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "varnex/host/Host.h"

namespace testing_support {

inline std::string FixturePath(const std::string& name) { return std::string(VARNEX_FIXTURE_DIR) + "/" + name; }

inline float FloatFromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint32_t BitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Owns one Host (seeded, so range draws repeat) and reads its output as plain strings.
class TestHost {
public:
    explicit TestHost(std::uint64_t seed = 20261216) : host(varnex::HostOptions{seed}) { host.setJournalEnabled(true); }

    // Console log texts, oldest first.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        for (const auto& line : host.consoleLog()) {
            lines.push_back(line.text);
        }
        return lines;
    }

    // Chat lines as "SENDER: TEXT".
    std::vector<std::string> chat() const {
        std::vector<std::string> lines;
        for (const auto& line : host.chat()) {
            lines.push_back(line.sender + ": " + line.text);
        }
        return lines;
    }

    // Journal entries as "operation arguments"; with `operation` set, only those.
    std::vector<std::string> journal(const std::string& operation = "") const {
        std::vector<std::string> calls;
        for (const auto& entry : host.journal()) {
            if (operation.empty() || entry.operation == operation) {
                calls.push_back(entry.arguments.empty() ? entry.operation : entry.operation + " " + entry.arguments);
            }
        }
        return calls;
    }

    void clearOutput() {
        host.clearConsoleLog();
        host.clearChat();
        host.clearJournal();
    }

    // Runs a console line; false when it failed.
    bool run(const std::string& line) { return host.execute(line, "test"); }

    std::string value(const std::string& setting) const {
        const auto info = host.setting(setting);
        return info ? info->value : "<no such setting>";
    }

    void holdRoll(float roll) {
        VehicleInputParams input = host.playerInput();
        input.roll = roll;
        host.setPlayerInput(input);
    }

    float carRoll() const { return host.carInput(0).roll; }

    std::string logText() const {
        std::string text;
        for (const auto& line : log()) {
            text += line + "\n";
        }
        return text;
    }

    varnex::Host host;
};

// A test that starts with AeriloPlugin.so loaded through the loader.
class AeriloTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto id = h.host.loadPlugin(AERILO_PLUGIN_PATH);
        ASSERT_TRUE(id.has_value()) << h.logText();
    }

    // Enables the plug-in and starts freeplay, then forgets the output so far.
    void enableInFreeplay() {
        ASSERT_TRUE(h.run("aerilo_enabled 1"));
        h.host.startFreeplay();
        h.clearOutput();
    }

    TestHost h;
};

} // namespace testing_support
