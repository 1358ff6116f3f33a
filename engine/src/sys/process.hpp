#pragma once
// Child processes: the prepared program (`hidden_command`), the tool runner (`run_captured`, `run_ok`,
// `run_powershell`), a child's log file (`log_stdio`) and the record of a started child that is not
// waited for (`ChildProcess`, `start_process`).
//
// Nothing here logs. The one state kept is which children end with the program (POSIX: their
// process groups under a lock held only for a start, a reaping or the program's end; Windows: one job
// object); only the start of a released child starts a thread, its reaper. The platform part lives in
// process_posix.cpp / process_windows.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lv::sys {

// Windows creates no console window for the child.
constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// An open file owned by this process (a POSIX descriptor or a Windows HANDLE); closed when dropped.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t native) : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, kInvalid);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    bool valid() const { return native_ != kInvalid; }
    std::intptr_t native() const { return native_; }
    std::intptr_t release() { return std::exchange(native_, kInvalid); }
    void close();

    static constexpr std::intptr_t kInvalid = -1;

private:
    std::intptr_t native_ = kInvalid;
};

// Where one standard stream of a child goes.
struct Stdio {
    enum class Kind { Inherit, Null, Pipe, File };
    Kind kind = Kind::Inherit;
    std::shared_ptr<FileHandle> file;  // Kind::File: the open file the child writes to

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::Null, nullptr}; }
    static Stdio pipe() { return {Kind::Pipe, nullptr}; }
    static Stdio to_file(FileHandle handle) {
        return {Kind::File, std::make_shared<FileHandle>(std::move(handle))};
    }
};

// A program prepared to start. `program` is a bare tool name ("reg", "route", "netsh", "powershell",
// looked up by `find_program`, never through PATH) or a path, used as it is.
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;           // unset: the program's own
    std::vector<std::pair<std::string, std::string>> env;       // added to (or replacing in) the inherited environment
    Stdio stdin_stream = Stdio::inherit();
    Stdio stdout_stream = Stdio::inherit();
    Stdio stderr_stream = Stdio::inherit();
    std::uint32_t creation_flags = 0;

    Command& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
};

// The program with no arguments, creation flag CREATE_NO_WINDOW and standard input from the null
// device; standard output and error stay inherited unless the caller sets them.
Command hidden_command(std::string program);

// What a tool printed and how it ended.
struct Captured {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;
};

// Who ends a started child.
enum class ChildLifetime {
    // The tools run to their end (`reg`, `route`, `netsh`, `powershell`): none of them outlives the
    // program, nor what they started, even once they have ended themselves (POSIX: a process group
    // of its own, ended by `end_children`, whose ended leader stays unreaped, holding the group's id,
    // until nothing else runs in it; Windows: a job object that ends its processes once the program
    // has ended, however it ends).
    EndsWithProgram,
    // The core and the tunnel bridge: only the `Engine` ends them (its disconnect, the exit worker,
    // the clean-up by path), so they run on when the program ends in any other way (an installed
    // update's hand-over, a crash, a forced end). POSIX: a process group of its own, so a terminal's
    // Ctrl-C to the program's group does not reach them either; Windows: not in the job.
    OwnedByEngine,
    // Runs on by itself after the program has ended (the handler for links, the elevated restart).
    RunsOn,
};

class ChildProcess;
std::expected<ChildProcess, std::string> start_child(const Command& command, ChildLifetime lifetime);

// A started child. Dropping the record closes its handles and pipes; it neither kills the process
// nor waits for it. Stopping is explicit: kill(), then wait(). Not thread-safe: one owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return pid_; }

    // Ends the process at once (SIGKILL / TerminateProcess). Once the process has been waited for,
    // nothing is signalled again (its pid may already belong to another process).
    std::expected<void, std::string> kill();

    // Waits without a time-out and answers the exit code. A POSIX child ended by a signal answers
    // 128 + the signal number. Asking again answers the same code.
    std::expected<std::uint32_t, std::string> wait();

    // Does not block: the exit code once the process has ended, nothing while it runs.
    std::expected<std::optional<std::uint32_t>, std::string> try_wait();

    // try_wait() that counts an error as "still running".
    bool has_exited();

    // The child's ends of Stdio::pipe() streams; invalid when not piped.
    FileHandle& stdout_pipe() { return stdout_pipe_; }
    FileHandle& stderr_pipe() { return stderr_pipe_; }

    // Reads both pipes to their end at once, so a child that fills one while the other is read
    // does not stall. Pipes that are not open read as empty.
    std::expected<std::pair<std::string, std::string>, std::string> read_pipes();

private:
    friend std::expected<ChildProcess, std::string> start_child(const Command& command, ChildLifetime lifetime);
    void release();

    std::uint32_t pid_ = 0;
    std::intptr_t process_handle_ = -1;  // Windows process HANDLE; unused on POSIX
    std::intptr_t thread_handle_ = -1;   // Windows first-thread HANDLE; unused on POSIX
    std::optional<std::uint32_t> exit_code_;
    FileHandle stdout_pipe_;
    FileHandle stderr_pipe_;
};

// Starts the child and does not wait for it; it ends with the program (ChildLifetime::EndsWithProgram).
// The failure text is the system's own (program not found, access refused, ...). The core and the
// bridge are started with start_child(command, ChildLifetime::OwnedByEngine) instead.
std::expected<ChildProcess, std::string> start_process(const Command& command);

// Ends at once every child that ends with the program, with what they started themselves, also what
// a tool that has already ended left running; children that end with the program and are started
// after this are refused. Those owned by the engine, and the released ones, are left running. The
// program's end runs it (`end_process`); on Windows the system does the same whenever the process ends.
void end_children();

// Starts a child that runs on by itself, also after the program has ended, and is never waited for
// by the caller (the handler for links, the elevated restart): answers its process id, or the system's failure text. On POSIX it is
// reaped as soon as it ends, by a waiter on exactly that pid, so it leaves no zombie and takes no
// other child's exit code.
std::expected<std::uint32_t, std::string> start_released(const Command& command);

// Where a bare tool name is run from. Windows: the system folder's own tool
// (%SystemRoot%\System32\<tool>.exe; PowerShell under WindowsPowerShell\v1.0), so no planted copy
// beside the program runs. Elsewhere: the stand-in of that name in the `winsim` folder beside the
// running executable, or in $LV_WINSIM_DIR when set. A program given as a path is answered as it is.
std::filesystem::path find_program(std::string_view program);

// A path as UTF-8 text, as the system writes it (backslashes on Windows); what cannot be represented
// becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as a child's argument or environment value. POSIX: its bytes as they are, so a name that is
// not UTF-8 still names the same file for the child; Windows: its UTF-8 text, widened again at the start.
std::string path_arg(const std::filesystem::path& path);

// Whether the path is valid Unicode (no unpaired surrogate on Windows, valid UTF-8 elsewhere).
bool path_is_unicode(const std::filesystem::path& path);

// Whether something is at the path; a path that cannot be looked at counts as nothing there.
bool file_reachable(const std::filesystem::path& path);

// The full path of the running executable, or the system's error text.
std::expected<std::filesystem::path, std::string> current_exe();

// Ends the process at once with the code (TerminateProcess / _exit): no exit handlers, no destructors,
// no library's detach, no stdio flush, so nothing the process leaves half done can hold up its end.
// The children that end with the program end with it, a hung tool among them; the core and the
// bridge run on.
[[noreturn]] void end_process(int code);

// Runs the program with the arguments to its end, no time-out, both output streams captured.
std::expected<Captured, std::string> run_captured(std::string program, std::vector<std::string> args);

// True exactly when the program started, ran to its end and exited with 0.
bool run_ok(std::string program, std::vector<std::string> args);

// "powershell" with "-NoProfile", "-NonInteractive", "-Command" and the script: its standard output
// (lossy UTF-8, trimmed) when it exited with 0 and printed something, else nothing.
std::optional<std::string> run_powershell(std::string_view script);

// The named file, created or emptied, as a child's output stream; the null device when it cannot
// be opened.
Stdio log_stdio(const std::filesystem::path& path);

// Text of a path inside a PowerShell single-quoted string: every quote character PowerShell knows
// (' and U+2018 to U+201B) doubled.
std::string powershell_quote_escape(std::string_view text);

}  // namespace lv::sys
