/*
 * Turns a verified package into a running installer and then ends the program. put_package_on_disk
 * checks the first bytes to decide between extracting an archive and writing an .exe or .msi file
 * into the temp folder. installer_launch builds the command line for an NSIS installer or for
 * msiexec, quoting the program's own arguments so the updated program can be started with them
 * again. install_package runs both steps, starts the installer through the shell, calls the
 * program's before_exit hook and ends the process.
 */
#include "updater/installer_handover.hpp"

#include <cstdio>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "engine/src/sys/windows_quote.hpp"
#include "updater/platform.hpp"

namespace lv::updater {

namespace {

bool starts_with(std::span<const std::uint8_t> p, std::initializer_list<std::uint8_t> prefix) {
    if (p.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (auto b : prefix)
        if (p[i++] != b) return false;
    return true;
}

}  // namespace

// The prefixes are tried in the order zip, executable, msi, and the first match decides. A package
// shorter than a prefix simply does not match it.
std::optional<PackageKind> package_kind(std::span<const std::uint8_t> p) {
    if (p.size() < 2) return std::nullopt;
    if (starts_with(p, {0x50, 0x4B, 0x03, 0x04}) || starts_with(p, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(p, {0x50, 0x4B, 0x07, 0x08}) || starts_with(p, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return PackageKind::Zip;
    if (starts_with(p, {0x4D, 0x5A})) return PackageKind::Executable;
    if (starts_with(p, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return std::nullopt;
}

std::string quote_nsis_argument(std::string_view raw) {
    const std::string arg = lv::sys::utf8_lossy(raw);
    // Quoted also when it holds a "/", so the installer takes it for no switch of its own.
    const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
    if (!quote) return lv::sys::escape_windows_arg(arg, false);
    return "\"" + lv::sys::escape_windows_arg(arg, true) + "\"";
}

std::string quote_msi_property_argument(std::string_view raw) {
    std::string arg = lv::sys::utf8_lossy(raw);
    // The result goes inside the quoted LAUNCHAPPARGS value, so each quote mark meant for the
    // program is written doubled; an empty argument becomes a doubled pair.
    if (arg.empty()) return "\"\"\"\"";
    // Text without a blank or a quote mark needs no quoting and goes in unchanged.
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    std::string escaped;
    for (char c : arg) {
        if (c == '"') escaped += "\"\"\"\"";
        else escaped += c;
    }
    // An option with a value, such as -k=a b, has only its value quoted, giving -k=""a b"".
    // Anything else is quoted whole, so a b becomes ""a b"".
    if (escaped.starts_with('-')) {
        if (auto eq = escaped.find('='); eq != std::string::npos)
            return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + escaped + "\"\"";
}

std::string InstallerLaunch::parameter_text() const {
    std::string out;
    for (const auto& p : parameters) out += (out.empty() ? "" : " ") + p;
    return out;
}

InstallerLaunch installer_launch(const InstallerRecord& installer, InstallMode mode,
                                 const std::vector<std::string>& current_args,
                                 const std::vector<std::string>& installer_args,
                                 const std::optional<std::string>& system_root) {
    // The first current argument is the program's own path and is dropped; an empty list passes
    // nothing on.
    const std::span<const std::string> start_args =
        current_args.empty() ? std::span<const std::string>() : std::span(current_args).subspan(1);
    InstallerLaunch launch;
    auto& p = launch.parameters;
    if (installer.type == InstallerType::Nsis) {
        switch (mode) {
            case InstallMode::BasicUi: break;
            case InstallMode::Quiet: p.insert(p.end(), {"/S", "/R"}); break;
            case InstallMode::Passive: p.insert(p.end(), {"/P", "/R"}); break;
        }
        // For example, Quiet mode with the arguments app.exe and a b gives /S /R /UPDATE /ARGS "a
        // b", followed by the configured installer arguments.
        p.insert(p.end(), {"/UPDATE", "/ARGS"});
        for (const auto& a : start_args) p.push_back(quote_nsis_argument(a));
        p.insert(p.end(), installer_args.begin(), installer_args.end());
        launch.program = installer.path;
        return launch;
    }
    p.push_back("/i");
    p.push_back(installer.path);
    // A mode that is neither BasicUi nor Quiet is treated as passive.
    p.push_back(mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive");
    p.push_back("/promptrestart");
    p.insert(p.end(), installer_args.begin(), installer_args.end());
    p.push_back("AUTOLAUNCHAPP=True");
    std::string launch_args;
    for (const auto& a : start_args) {
        if (!launch_args.empty()) launch_args += ' ';
        launch_args += quote_msi_property_argument(a);
    }
    // All start arguments share one property value, and the doubled quotes keep them apart inside
    // it.
    p.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
    // When SYSTEMROOT is known, msiexec is named by its full path under System32; otherwise the
    // bare name is left for the shell to resolve.
    launch.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    return launch;
}

std::expected<InstallerRecord, UpdateError> put_package_on_disk(std::span<const std::uint8_t> package,
                                                                const AvailableUpdate& update) {
    auto kind = package_kind(package);
    if (!kind) return std::unexpected(UpdateError{"invalid updater binary format"});
    const UpdateFacility& f = update.facility;
    // An empty configured temp folder falls back to the platform's own.
    const std::filesystem::path temp = f.temp_folder.empty() ? platform::temp_folder() : f.temp_folder;
    const std::string& name = f.program.app_name;
    switch (*kind) {
        case PackageKind::Zip: return extract_package_archive(package, name, update.version, temp);
        case PackageKind::Executable: return write_package_file(package, name, update.version, ".exe", temp);
        case PackageKind::Msi: return write_package_file(package, name, update.version, ".msi", temp);
    }
    // Reached only for a kind outside the three enumerators.
    return std::unexpected(UpdateError{"invalid updater binary format"});
}

UpdateError install_package(const AvailableUpdate& update, std::span<const std::uint8_t> package) {
    auto installer = put_package_on_disk(package, update);
    if (!installer) return installer.error();
    const UpdateFacility& f = update.facility;
    const auto launch = installer_launch(*installer, f.settings.windows.install_mode, f.program.current_args,
                                         f.settings.windows.installer_args, platform::environment_text("SYSTEMROOT"));
    // An installer that does not start must not end the program as if it had: the update would vanish.
    // The clean-up waits for the start, so a program that goes on keeps its tray and its guard.
    if (auto started = platform::shell_execute_open(launch.program, launch.parameter_text()); !started)
        return UpdateError{started.error()};
    // The hook runs only after the installer has started.
    if (f.program.before_exit) f.program.before_exit();
    // What was written to standard output and error is kept; nothing else of the exit path runs.
    std::fflush(nullptr);
    // The process ends here, so the success path never returns to the caller.
    sys::end_process(0);
}

}  // namespace lv::updater
