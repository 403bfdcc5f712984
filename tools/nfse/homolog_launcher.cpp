/*
 * Starts the nfse-homolog executable as a child process, learns its listening port through a file
 * in a fresh temporary folder, and stops the child when the Server goes away. findExecutable picks
 * the path. The constructor spawns the child with "--port-file", then polls for up to 30 seconds
 * for a complete first line, and either records the port or stops the child and throws. m_pid and
 * m_port are the state shared by constructor and destructor; m_pid is -1 whenever no child is left
 * to stop.
 */
#include "tools/nfse/homolog_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace homolog {

namespace {

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Gives the child about 5 seconds (50 polls of 100 ms) to exit after SIGTERM; a pid of -1 means it
// was already reaped, so nothing is signalled.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

std::string findExecutable() {
    // An empty NFSE_HOMOLOG counts as unset.
    if (const char* path = std::getenv("NFSE_HOMOLOG"); path && *path) return path;
    std::error_code error;
    // If the link cannot be read the path is empty, and the candidates below become relative to
    // the current directory.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (const auto& candidate : {self / "nfse-homolog", self.parent_path() / "nfse-homolog" / "nfse-homolog",
                                  self.parent_path().parent_path() / "tools" / "nfse-homolog" / "nfse-homolog"}) {
        if (executable(candidate.string())) return candidate.string();
    }
    // A bare name, which posix_spawnp then looks up on PATH.
    return "nfse-homolog";
}

Server::Server(const std::string& executablePath, const std::vector<std::string>& arguments) {
    // The port comes back through a file: the server's own output stays free for its log.
    char folder[] = "/tmp/nfse-homolog-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("cannot start nfse-homolog: no temporary folder");
    std::string portFile = std::string(folder) + "/port";
    std::vector<std::string> args{executablePath};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.insert(args.end(), {"--port-file", portFile});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout goes to /dev/null; stderr stays inherited, so the child's errors still reach the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&m_pid, executablePath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    auto cleanup = [&] {
        ::unlink(portFile.c_str());
        ::rmdir(folder);
    };
    if (rc != 0) {
        cleanup();
        // posix_spawnp returns the error number itself rather than setting errno, hence
        // strerror(rc).
        throw std::runtime_error("cannot start " + executablePath + ": " + std::strerror(rc));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_port == 0 && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The child is already reaped, so -1 keeps stop() and the destructor from signalling a
            // pid that may be reused.
            m_pid = -1;
            break;
        }
        // Complete once its line break is there.
        std::ifstream in(portFile);
        std::string line;
        // Without its newline, getline reaches end of file and sets eof, so a half-written "84" of
        // "8443\n" is not taken; "8443\n" sets m_port to 8443.
        if (std::getline(in, line) && !in.eof() && std::atoi(line.c_str()) > 0) m_port = std::atoi(line.c_str());
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cleanup();
    if (m_port == 0) {
        // A constructor that throws never runs the destructor, so the child must be stopped here.
        stop(m_pid);
        throw std::runtime_error("nfse-homolog did not start (" + executablePath + ")");
    }
}

Server::~Server() { stop(m_pid); }

} // namespace homolog
