// What the libraries ask a person: the certificate choice and message boxes. The backend is the
// host's callbacks when registered, else a terminal prompt when there is a terminal, else a
// non-interactive one that answers Cancel and writes messages to standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct NfseUiCallbacks;

namespace ui {

enum class Icon { Information = 0, Warning = 1, Error = 2 };

struct CertificateDialog {
    std::string caption;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::string checkBoxText;
};

struct CertificateAnswer {
    bool ok = false;
    int row = -1; // -1: no row selected
    bool remember = false;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual CertificateAnswer chooseCertificate(const CertificateDialog& dialog) = 0;
    virtual void showMessage(std::string_view text, Icon icon) = 0;
};

// The backend in force now (texts in and out are UTF-8).
Backend& active();

// Registers a host's callbacks (copied); null returns to the built-in backends. Callbacks
// without a chooseCertificate or messageBox function leave that part to the built-in backends.
void setHostCallbacks(const NfseUiCallbacks* callbacks);

inline void showMessage(std::string_view text, Icon icon) { active().showMessage(text, icon); }

} // namespace ui
