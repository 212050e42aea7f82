#pragma once
// The shell's own commands ("plugin:<facility>|<command>") that this build serves.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_app.h"

namespace tesmar::shell::gtk {

// Called on the UI thread after the permission check; answers through the resolver, now or later.
// `document` names the calling document of the caller's view.
void serve_shell_command(GtkApp& app, GtkShellWindow& caller, const std::string& document, const std::string& command,
                         const nlohmann::json& args, const std::shared_ptr<Resolver>& resolver);

// The answer for an allowed command that this build does not provide.
std::string not_provided_message(const std::string& command);

}  // namespace tesmar::shell::gtk
