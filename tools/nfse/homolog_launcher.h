// Starts nfse-homolog on a free loopback port and stops it again: for the demonstration, the
// transmission tests and the benchmark.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace homolog {

// $NFSE_HOMOLOG, else nfse-homolog in the build tree beside this program, else on PATH.
std::string findExecutable();

class Server {
public:
    // Starts the executable with `arguments` (a free port is chosen unless they name one) and
    // waits until it says where it listens. Throws std::runtime_error when it does not start.
    Server(const std::string& executable, const std::vector<std::string>& arguments);
    ~Server(); // stops it: SIGTERM, then SIGKILL if it lingers
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return m_port; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/bhiss-ws/nfse"; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace homolog
