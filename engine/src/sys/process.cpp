/*
 * Process helpers above the platform layer. start_process and start_released choose the child's
 * lifetime; run_captured starts a hidden child with both outputs piped and waits for it; run_ok
 * and run_powershell judge its result. A moved-from ChildProcess is left with pid 0, handles -1
 * and no exit code. powershell_quote_escape prepares text for a single-quoted PowerShell string.
 */
#include "engine/src/sys/process.hpp"

#include "engine/src/sys/text.hpp"

namespace lv::sys {

// Platform part: what becomes of a started child nobody waits for.
void reap_when_ended(ChildProcess child);

std::expected<ChildProcess, std::string> start_process(const Command& command) {
    return start_child(command, ChildLifetime::EndsWithProgram);
}

// The child is handed to reap_when_ended, so only its pid comes back and the caller has nothing to
// wait on.
std::expected<std::uint32_t, std::string> start_released(const Command& command) {
    auto child = start_child(command, ChildLifetime::RunsOn);
    if (!child) return std::unexpected(child.error());
    const std::uint32_t pid = child->pid();
    reap_when_ended(std::move(*child));
    return pid;
}

Command hidden_command(std::string program) {
    Command command;
    command.program = std::move(program);
    // Output streams stay at Command's defaults; run_captured sets pipes on top of this.
    command.creation_flags = kCreateNoWindow;
    command.stdin_stream = Stdio::null();
    return command;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      process_handle_(std::exchange(other.process_handle_, -1)),
      thread_handle_(std::exchange(other.thread_handle_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The target's current child is released before it takes over the other's. The self-check
        // keeps a self-move from releasing what it would then read.
        release();
        pid_ = std::exchange(other.pid_, 0);
        process_handle_ = std::exchange(other.process_handle_, -1);
        thread_handle_ = std::exchange(other.thread_handle_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        stdout_pipe_ = std::move(other.stdout_pipe_);
        stderr_pipe_ = std::move(other.stderr_pipe_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

bool ChildProcess::has_exited() {
    auto state = try_wait();
    // The outer layer of try_wait is the error and the inner one the exit code. Only a successful
    // check that found a code counts as exited; an error answers false.
    return state.has_value() && state->has_value();
}

std::expected<Captured, std::string> run_captured(std::string program, std::vector<std::string> args) {
    Command command = hidden_command(std::move(program));
    command.args = std::move(args);
    command.stdout_stream = Stdio::pipe();
    command.stderr_stream = Stdio::pipe();
    auto child = start_process(command);
    if (!child) return std::unexpected(child.error());
    auto output = child->read_pipes();
    // The child is waited for even when reading failed, so it never stays behind as a zombie.
    auto code = child->wait();
    // When both reading and waiting fail, the read error is the one answered.
    if (!output) return std::unexpected(output.error());
    if (!code) return std::unexpected(code.error());
    // A nonzero exit code is still an answer here; run_ok and run_powershell judge it.
    return Captured{*code, std::move(output->first), std::move(output->second)};
}

bool run_ok(std::string program, std::vector<std::string> args) {
    auto result = run_captured(std::move(program), std::move(args));
    return result.has_value() && result->exit_code == 0;
}

std::optional<std::string> run_powershell(std::string_view script) {
    auto result = run_captured("powershell", {"-NoProfile", "-NonInteractive", "-Command", std::string(script)});
    if (!result || result->exit_code != 0) return std::nullopt;
    const std::string text = utf8_lossy(result->out);
    const std::string_view trimmed = trim_space(text);
    // Output that trims to nothing is treated like a failed run, so callers only ever get
    // non-empty text.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool file_reachable(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Any status error answers false instead of throwing. status follows symlinks, so a dangling
    // link is not reachable.
    return !error && std::filesystem::exists(status);
}

std::string powershell_quote_escape(std::string_view text) {
    // PowerShell ends a single-quoted string at any of these, not only at the ASCII apostrophe.
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        bool doubled = false;
        // At each position the quote forms are tried in order and a match is doubled, e.g. "it's"
        // becomes "it''s". Any other byte is copied alone, so other multi-byte characters pass
        // byte by byte.
        for (auto q : kQuotes) {
            if (text.substr(i, q.size()) == q) {
                out.append(q).append(q);
                i += q.size();
                doubled = true;
                break;
            }
        }
        if (!doubled) out.push_back(text[i++]);
    }
    return out;
}

}  // namespace lv::sys
