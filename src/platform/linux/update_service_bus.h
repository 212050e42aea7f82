#pragma once
// How the update service is reached on the system bus: the names both of its sides use, and
// which the package's bus policy, activation file and unit name as well.

namespace tesmar::platform {

inline constexpr const char* kUpdateServiceName = "app.tesmar.desktop.UpdateInstaller";
inline constexpr const char* kUpdateServicePath = "/app/tesmar/desktop/UpdateInstaller";
inline constexpr const char* kUpdateServiceInterface = "app.tesmar.desktop.UpdateInstaller";
inline constexpr const char* kInstallUpdateMethod = "InstallUpdate";
// The one error it answers with; its message is the text to show.
inline constexpr const char* kUpdateServiceError = "app.tesmar.desktop.UpdateInstaller.Error.Failed";

}  // namespace tesmar::platform
