#include "certificates/certificate_dialog.h"
#include "platform/ui/ui.h"
#include "transmitter/dispatcher.h"

#include <memory>

namespace vectrel {

namespace {
// The dialog of the hook under way; one at a time, as the library's calls are.
certificates::TfrmSelWinCert* g_dialog = nullptr;
} // namespace

std::optional<http::ClientIdentity> AttachClientCertificate() {
    std::unique_ptr<certificates::TfrmSelWinCert> dialog;
    std::optional<http::ClientIdentity> identity;
    try {
        dialog = std::make_unique<certificates::TfrmSelWinCert>(certificates::transmissionDialogSettings());
        g_dialog = dialog.get();
        if (certificates::chooseCertificate(*dialog, -1)) {
            int row = dialog->selectedIndex();
            if (row < 0) throw std::runtime_error("nenhum certificado selecionado na lista");
            const certificates::StoreEntry& entry = dialog->store().at(static_cast<size_t>(row));
            identity = http::ClientIdentity{entry.certificate, dialog->store().privateKey(static_cast<size_t>(row))};
        } else {
            ui::showMessage("ATENÇÃO: Nenhum certificado selecionado. O procedimento foi cancelado.",
                            ui::Icon::Information);
        }
        dialog.reset(); // remembers the choice when the box is ticked
        g_dialog = nullptr;
    } catch (const std::exception& e) {
        // On this path the choice is not remembered, whatever the box says.
        if (dialog) dialog->setCheckBoxChecked(false);
        dialog.reset();
        g_dialog = nullptr;
        identity.reset();
        try {
            ui::showMessage(e.what(), ui::Icon::Error);
        } catch (...) {
        }
    }
    return identity;
}

} // namespace vectrel
