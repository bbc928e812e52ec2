#pragma once

#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"
#include "tests/support/tempdir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// What a screen reader sees: an accessibility bus (AT-SPI) on a session bus of the test's own,
// read through tests/support/atspi_tree.py. A program started with `env()` added to its
// environment shows itself there through Qt's bridge.
class AccessibilityBus {
public:
    struct Node {
        int depth = 0;
        std::string role, name;
        std::string holds; // "value=V min=A max=B", "text=T", both or none
    };

    explicit AccessibilityBus(const TempDir& dir) : bus_(dir), pidFile_(dir.file("atspi.pid")) {
        if (bus_.address.empty())
            return;
        shell("DBUS_SESSION_BUS_ADDRESS=" + bus_.address +
              " /usr/libexec/at-spi-bus-launcher --launch-immediately >" + dir.file("atspi.log") +
              " 2>&1 & echo $! >" + pidFile_);
    }
    ~AccessibilityBus() {
        shell("pkill -CONT -P $(cat " + pidFile_ + ") 2>/dev/null; kill $(cat " + pidFile_ +
              ") 2>/dev/null");
    }

    bool running() const { return !bus_.address.empty(); }
    // Whether the session bus names the accessibility bus (the launcher has made it).
    bool named() const {
        return shell("DBUS_SESSION_BUS_ADDRESS=" + bus_.address +
                     " dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                     "org.a11y.Bus.GetAddress >/dev/null 2>&1") == 0;
    }
    // Stops the accessibility bus's daemon (the launcher's child): it takes connections and
    // answers nothing, until this object goes.
    bool freeze() const { return shell("pkill -STOP -P $(cat " + pidFile_ + ")") == 0; }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    // The objects of `application`'s windows (only the one named `window`, where given), once
    // `ready` holds for them; empty where it never does (the bridge registers a window a moment
    // after it shows).
    std::vector<Node> tree(const std::string& application, const std::string& window,
                           const std::function<bool(const std::vector<Node>&)>& ready) const {
        return eventually(
                   [&]() -> std::optional<std::vector<Node>> {
                       const std::string out =
                           shellOutput("DBUS_SESSION_BUS_ADDRESS=" + bus_.address +
                                           " timeout 20 /usr/bin/python3 " TILLORA_SOURCE_DIR
                                           "/tests/support/atspi_tree.py '" +
                                           application + "' '" + window + "'",
                                       false)
                               .output;
                       std::vector<Node> nodes;
                       std::istringstream lines(out);
                       for (std::string line; std::getline(lines, line);) {
                           std::istringstream fields(line);
                           std::string depth;
                           Node node;
                           std::getline(fields, depth, '\t');
                           std::getline(fields, node.role, '\t');
                           std::getline(fields, node.name, '\t');
                           std::getline(fields, node.holds);
                           node.depth = std::atoi(depth.c_str());
                           nodes.push_back(std::move(node));
                       }
                       if (nodes.empty() || !ready(nodes))
                           return std::nullopt;
                       return nodes;
                   },
                   Patience)
            .value_or(std::vector<Node>{});
    }

private:
    PrivateBus bus_;
    std::string pidFile_;
};

} // namespace testsupport
