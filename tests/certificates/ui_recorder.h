// Drives the libraries' user-interface layer the way a host does, through the C callbacks, and
// records what was shown.
#pragma once

#include "include/nfse_ui.h"
#include "platform/text/text.h"

#include <string>
#include <vector>

namespace testui {

// Plays the host side of the callbacks: the answer fields drive each dialog, and the other fields
// record what was shown.
struct Recorder {
    // The answer the next certificate dialog gives.
    bool answerOk = false;
    // -1 answers with no row chosen.
    int answerRow = -1;
    bool answerRemember = false;

    // Counts calls to choose, so a test can prove that no dialog was shown.
    int dialogs = 0;
    std::vector<std::string> headers;       // UTF-8, from the last dialog
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> messages;      // UTF-8
    std::vector<int> icons;

    NfseUiCallbacks callbacks() {
        NfseUiCallbacks c{};
        // The context is this recorder itself, so it must outlive the installed callbacks.
        c.context = this;
        c.chooseCertificate = &Recorder::choose;
        c.messageBox = &Recorder::message;
        return c;
    }

    // Cells arrive row by row, so cell (r, c) is at r * columnCount + c. Text is converted from
    // CP-1252 to UTF-8 so tests can compare against UTF-8 literals, and the function returns 1 for
    // OK.
    static int32_t choose(void* context, const char*, int32_t columnCount, const char* const* headers,
                          int32_t rowCount, const char* const* cells, const char*, int32_t* row, uint8_t* remember) {
        auto* self = static_cast<Recorder*>(context);
        ++self->dialogs;
        // Cleared first so only the last dialog's table is kept.
        self->headers.clear();
        self->rows.clear();
        for (int c = 0; c < columnCount; ++c) self->headers.push_back(text::cp1252ToUtf8(headers[c]));
        for (int r = 0; r < rowCount; ++r) {
            std::vector<std::string> cellsOfRow;
            for (int c = 0; c < columnCount; ++c) cellsOfRow.push_back(text::cp1252ToUtf8(cells[r * columnCount + c]));
            self->rows.push_back(cellsOfRow);
        }
        *row = self->answerRow;
        *remember = self->answerRemember ? 1 : 0;
        return self->answerOk ? 1 : 0;
    }

    static void message(void* context, const char* text, int32_t icon) {
        auto* self = static_cast<Recorder*>(context);
        self->messages.push_back(text::cp1252ToUtf8(text));
        self->icons.push_back(icon);
    }
};

} // namespace testui
