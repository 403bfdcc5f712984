/*
 * Implements the three kinds of backend for the certificate choice and message boxes, and picks
 * the one in force. active() prefers a registered Host; otherwise builtIn() checks at each call
 * whether standard input and standard error are both terminals. Host keeps a copy of the host's
 * callback table. For each of its two functions, it either hands the dialog to the host as
 * Windows-1252 C strings or passes it to the built-in backend that was in force when the callbacks
 * were registered. Terminal inherits NonInteractive's message output and replaces only the
 * certificate prompt.
 */
#include "platform/ui/ui.h"

#include "include/nfse_ui.h"
#include "platform/text/text.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace ui {

namespace {

const char* iconName(Icon icon) {
    switch (icon) {
    case Icon::Warning: return "Aviso";
    case Icon::Error: return "Erro";
    default: return "Informação";
    }
}

// Answers Cancel; messages go to standard error.
class NonInteractive : public Backend {
public:
    // The default answer: ok false, no row, remember false.
    CertificateAnswer chooseCertificate(const CertificateDialog&) override { return {}; }
    void showMessage(std::string_view text, Icon icon) override {
        std::cerr << iconName(icon) << ": " << text << std::endl;
    }
};

// A numbered list on standard error and the answer read from standard input.
class Terminal : public NonInteractive {
public:
    CertificateAnswer chooseCertificate(const CertificateDialog& dialog) override {
        std::cerr << dialog.caption << "\n";
        for (size_t r = 0; r < dialog.rows.size(); ++r) {
            std::cerr << "  [" << r << "]";
            // Columns are printed only as far as both the row and the headers reach.
            for (size_t c = 0; c < dialog.rows[r].size() && c < dialog.headers.size(); ++c) {
                std::cerr << (c ? " | " : " ") << dialog.headers[c] << ": " << dialog.rows[r][c];
            }
            std::cerr << "\n";
        }
        CertificateAnswer answer;
        std::cerr << "Certificado (número; Enter cancela): " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line) || line.empty()) return answer;
        try {
            size_t used = 0;
            // The whole line must be the number: "2" and " 2" pass, "2x" and "2 " cancel, and a
            // value out of int range throws and cancels.
            int row = std::stoi(line, &used);
            if (used != line.size() || row < 0 || static_cast<size_t>(row) >= dialog.rows.size()) return answer;
            answer.row = row;
        } catch (const std::exception&) {
            return answer;
        }
        std::cerr << dialog.checkBoxText << " [s/N] " << std::flush;
        // End of input at this point keeps remember false but still answers OK with the chosen
        // row.
        if (std::getline(std::cin, line)) answer.remember = line == "s" || line == "S";
        answer.ok = true;
        return answer;
    }
};

// The host's callbacks, with texts converted to and from Windows-1252.
class Host : public Backend {
public:
    Host(const NfseUiCallbacks& callbacks, Backend& fallback) : m_callbacks(callbacks), m_fallback(fallback) {}

    CertificateAnswer chooseCertificate(const CertificateDialog& dialog) override {
        if (!m_callbacks.chooseCertificate) return m_fallback.chooseCertificate(dialog);
        std::vector<std::string> headers, cells;
        for (const auto& h : dialog.headers) headers.push_back(text::utf8ToCp1252(h));
        for (const auto& row : dialog.rows) {
            // Cells are passed row by row, exactly headers.size() per row: a short row is padded
            // with empty cells and extra cells are dropped, so the host gets rows × headers
            // entries.
            for (size_t c = 0; c < dialog.headers.size(); ++c) {
                cells.push_back(text::utf8ToCp1252(c < row.size() ? row[c] : std::string()));
            }
        }
        // Pointers are taken only after both vectors are filled, so no later growth can move the
        // strings they point into. All of them stay alive until the callback returns.
        std::vector<const char*> headerPtrs, cellPtrs;
        for (const auto& h : headers) headerPtrs.push_back(h.c_str());
        for (const auto& c : cells) cellPtrs.push_back(c.c_str());
        std::string caption = text::utf8ToCp1252(dialog.caption);
        std::string box = text::utf8ToCp1252(dialog.checkBoxText);
        int32_t row = -1;
        uint8_t remember = 0;
        int32_t ok = m_callbacks.chooseCertificate(
            m_callbacks.context, caption.c_str(), static_cast<int32_t>(headers.size()), headerPtrs.data(),
            static_cast<int32_t>(dialog.rows.size()), cellPtrs.data(), box.c_str(), &row, &remember);
        CertificateAnswer answer;
        answer.ok = ok != 0;
        // A row the host reports outside the list becomes -1, and ok may still be true in that
        // case.
        answer.row = row >= 0 && static_cast<size_t>(row) < dialog.rows.size() ? row : -1;
        answer.remember = remember != 0;
        return answer;
    }

    void showMessage(std::string_view message, Icon icon) override {
        if (!m_callbacks.messageBox) return m_fallback.showMessage(message, icon);
        std::string converted = text::utf8ToCp1252(message);
        // The icon is passed as its enum value: 0, 1 or 2.
        m_callbacks.messageBox(m_callbacks.context, converted.c_str(), static_cast<int32_t>(icon));
    }

private:
    NfseUiCallbacks m_callbacks;
    Backend& m_fallback;
};

// One set per library: each library links its own copy of this layer.
std::optional<Host> g_host;

Backend& builtIn() {
    static NonInteractive nonInteractive;
    static Terminal terminal;
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) return terminal;
    return nonInteractive;
}

} // namespace

Backend& active() {
    if (g_host) return *g_host;
    return builtIn();
}

void setHostCallbacks(const NfseUiCallbacks* callbacks) {
    // Replaces any earlier host. The fallback is fixed to the built-in backend in force at this
    // moment and is not chosen again later.
    if (callbacks) g_host.emplace(*callbacks, builtIn());
    else g_host.reset();
}

} // namespace ui
