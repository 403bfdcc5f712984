// Diagnosis: with $VECTREL_TRACE_DIR set, every call saves its request envelope and the reply
// exactly as sent and received, one pair of files per call named by time, process, sequence and
// operation. Only the messages go there: never a key or a password.
#pragma once

#include <string>
#include <string_view>

namespace vectrel {

class Trace {
public:
    explicit Trace(std::string_view operation);
    void request(std::string_view bytes) const { save("request", bytes); }
    void reply(std::string_view bytes) const { save("reply", bytes); }

private:
    void save(const char* what, std::string_view bytes) const;
    std::string m_stem; // "" when tracing is off
};

} // namespace vectrel
