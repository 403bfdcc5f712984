// The certificate choice that both libraries make before signing or sending: the dialog's rows
// and texts, its answer, the expiry check on a confirmed choice and the remembered default in
// DefCertificado.res. The window itself belongs to the user-interface layer.
#pragma once

#include "certificates/store.h"

#include <string>
#include <vector>

namespace certificates {

// What differs between the copies of the two libraries.
struct DialogSettings {
    int expiryWarningDays;
    std::string privateKeyYes;
    std::string privateKeyNo;
    std::string validFromCaption;
    std::string checkBoxHint;
    int clientWidth;
    std::string aboutTitle;
    std::string version;
};
const DialogSettings& signingDialogSettings();
const DialogSettings& transmissionDialogSettings();

enum class ModalResult { None, Ok, Cancel };

class TfrmSelWinCert {
public:
    static constexpr const char* kCaption = "Selecione um Certificado...";
    static constexpr const char* kListPage = "Lista de Certificados";
    static constexpr const char* kAboutPage = "Sobre";
    static constexpr const char* kCheckBox = "Usar este certificado como padrão e não perguntar novamente";
    static constexpr const char* kOkButton = "&OK";
    static constexpr const char* kCancelButton = "&Cancelar";
    static constexpr int kClientHeight = 345;

    // Opens the store and fills the rows; nothing is selected.
    explicit TfrmSelWinCert(const DialogSettings& settings, CertificateStore store = CertificateStore::open());
    // With the box ticked and a row selected, writes DefCertificado.res, whatever the answer.
    ~TfrmSelWinCert();
    TfrmSelWinCert(const TfrmSelWinCert&) = delete;
    TfrmSelWinCert& operator=(const TfrmSelWinCert&) = delete;

    const DialogSettings& settings() const { return m_settings; }
    const std::vector<std::string>& columnCaptions() const { return m_columns; }
    const std::vector<int>& columnWidths() const;
    const std::vector<std::vector<std::string>>& rows() const { return m_rows; }
    const CertificateStore& store() const { return m_store; }

    // Selects a row (-1: none); a row the list lacks throws std::out_of_range.
    void selectRow(int index);
    int selectedIndex() const { return m_selected; }
    // The certificate of the selected row, or null.
    const StoreEntry* SelectedCertificate() const;

    void setModalResult(ModalResult result) { m_result = result; }
    ModalResult modalResult() const { return m_result; }
    bool checkBoxChecked() const { return m_checkBox; }
    void setCheckBoxChecked(bool checked) { m_checkBox = checked; }

    // Shows the dialog through the user-interface layer and takes the answer; a confirmed
    // choice then runs the expiry check, whose messages never change the answer.
    ModalResult showModal();

private:
    void checkExpiry();

    DialogSettings m_settings;
    CertificateStore m_store;
    std::vector<std::string> m_columns;
    std::vector<std::vector<std::string>> m_rows;
    int m_selected = -1;
    ModalResult m_result = ModalResult::None;
    bool m_checkBox = false;
};

// The texts of one row: serial, subject, issuer, validity from and to, private key.
std::vector<std::string> rowTexts(const StoreEntry& entry, const DialogSettings& settings);

// DefCertificado.res: in $NFSE_DEFAULT_CERT_DIR when set, else beside the process's executable.
std::string defaultCertificatePath();
// Reads the row index from the first line; throws std::runtime_error when it is not an integer.
int readDefaultCertificate(const std::string& path = defaultCertificatePath());
// Replaces the file with the index and CR LF.
void writeDefaultCertificate(int row, const std::string& path = defaultCertificatePath());

// The choice as both libraries make it: the caller's own index (not -1), else the remembered
// default, else the dialog. True when confirmed; the dialog then holds the selected row.
bool chooseCertificate(TfrmSelWinCert& dialog, int callerIndex);

} // namespace certificates
