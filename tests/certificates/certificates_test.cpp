/*
 * Tests the certificate store and the certificate dialog using certificates issued by a test
 * authority into temporary directories. The fixture points NFSE_CERT_STORE and
 * NFSE_DEFAULT_CERT_DIR at two temporary directories and installs the recorder's callbacks, and
 * TearDown undoes both. Each test sets the recorder's answers before it builds a dialog. It then
 * checks the rows shown, the messages recorded and the file that remembers a choice.
 */
#include "certificates/certificate_dialog.h"
#include "certificates/store.h"
#include "platform/ui/ui.h"
#include "tests/certificates/ui_recorder.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Seconds in a day, used for validity offsets relative to issue time.
constexpr long kDay = 86400;

// Reads in binary mode so a "\r\n" ending is compared byte for byte.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CertificatesTest : public ::testing::Test {
protected:
    // The third argument 1 overwrites any value already set in the environment.
    void SetUp() override {
        ::setenv("NFSE_CERT_STORE", m_store.path().c_str(), 1);
        ::setenv("NFSE_DEFAULT_CERT_DIR", m_host.path().c_str(), 1);
        // The callbacks are copied into a member so the pointer handed to setHostCallbacks stays
        // valid until TearDown.
        m_callbacks = m_ui.callbacks();
        ui::setHostCallbacks(&m_callbacks);
    }
    void TearDown() override {
        // Uninstalled before the members are destroyed, so no later call can reach a dead
        // recorder.
        ui::setHostCallbacks(nullptr);
        ::unsetenv("NFSE_CERT_STORE");
        ::unsetenv("NFSE_DEFAULT_CERT_DIR");
    }

    // Adds a certificate file (and its key unless keyMode is 0) under `stem`.
    void addCertificate(const std::string& stem, testpki::Options options = {}, unsigned keyMode = 0600,
                        const std::string& extension = ".pem") {
        // A keyMode of 0 writes no key file, and the default 0600 gives an owner-only key.
        auto issued = m_ca.issue(options);
        testpki::writeFile(m_store.file(stem + extension), issued.certificatePem);
        if (keyMode) testpki::writeFile(m_store.file(stem + ".key"), issued.keyPem, keyMode);
    }

    std::string defaultFile() const { return m_host.file("DefCertificado.res"); }

    testpki::Authority m_ca{"AC TESTE", "ICP-Brasil"};
    testpki::TempDir m_store;
    testpki::TempDir m_host;
    testui::Recorder m_ui;
    NfseUiCallbacks m_callbacks{};
};

} // namespace

// Files are listed in name order whatever their extension. A .txt file is ignored, while a broken
// .cer file is reported as unreadable instead of listed. Key state depends on the key file's
// existence and mode.
TEST_F(CertificatesTest, StoreListsFilesInNameOrderWithKeyState) {
    testpki::Options named;
    // An empty common name makes the row show the organization instead.
    named.commonName = "";
    named.organization = "Só Organização";
    addCertificate("b-second", {}, 0600, ".crt");
    addCertificate("a-first", named, 0644);   // key readable by others
    addCertificate("c-third", {}, 0);          // no key
    testpki::writeFile(m_store.file("d-broken.cer"), "not a certificate");
    testpki::writeFile(m_store.file("notes.txt"), "ignored");

    auto store = certificates::CertificateStore::open();
    ASSERT_EQ(store.count(), 3u);
    EXPECT_EQ(std::filesystem::path(store.at(0).certificatePath).filename(), "a-first.pem");
    EXPECT_EQ(std::filesystem::path(store.at(1).certificatePath).filename(), "b-second.crt");
    EXPECT_EQ(std::filesystem::path(store.at(2).certificatePath).filename(), "c-third.pem");
    EXPECT_FALSE(store.at(0).keyAccessible);
    EXPECT_TRUE(store.at(1).keyAccessible);
    EXPECT_FALSE(store.at(2).keyAccessible);
    ASSERT_EQ(store.unreadable().size(), 1u);
    EXPECT_NE(store.unreadable()[0].find("d-broken.cer"), std::string::npos);

    EXPECT_NO_THROW(store.privateKey(1));
    try {
        store.privateKey(0);
        ADD_FAILURE() << "a key readable by others was used";
    } catch (const std::runtime_error& e) {
        // A key readable by others is refused with a hint that mentions chmod 600.
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
    }
    EXPECT_THROW(store.privateKey(2), std::runtime_error);
    EXPECT_THROW(store.at(3), std::out_of_range);

    certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
    ASSERT_EQ(dialog.rows().size(), 3u);
    // Signing rows answer Não or Sim, while transmission rows answer No or Yes and use a different
    // caption for column 3.
    EXPECT_EQ(dialog.rows()[0][1], "Só Organização"); // no CN: the organization
    EXPECT_EQ(dialog.rows()[0][2], "AC TESTE");
    EXPECT_EQ(dialog.rows()[0][5], "Não");
    EXPECT_EQ(dialog.rows()[1][5], "Sim");
    certificates::TfrmSelWinCert transmission(certificates::transmissionDialogSettings());
    EXPECT_EQ(transmission.rows()[0][5], "No");
    EXPECT_EQ(transmission.rows()[1][5], "Yes");
    EXPECT_EQ(transmission.columnCaptions()[3], "Válidade De");
    EXPECT_EQ(dialog.columnCaptions(),
              (std::vector<std::string>{"Certificado ID", "Empresa Certificada", "Empresa Certificadora",
                                        "Válido De", "Válido Até", "Chave Privada"}));
}

// The key file is accessible, so the entry reports it, but the mismatch with the certificate shows
// up only when the key is loaded.
TEST_F(CertificatesTest, KeyOfAnotherCertificateIsRefused) {
    addCertificate("a");
    auto other = m_ca.issue({});
    testpki::writeFile(m_store.file("a.key"), other.keyPem, 0600);
    auto store = certificates::CertificateStore::open();
    EXPECT_TRUE(store.at(0).keyAccessible);
    EXPECT_THROW(store.privateKey(0), std::runtime_error);
}

TEST_F(CertificatesTest, RowShowsSerialAndValidityAsStated) {
    testpki::Options options;
    options.serial = {0x0A, 0xBC, 0x00, 0x01};
    addCertificate("a", options);
    certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
    // Serial bytes are shown as uppercase hex pairs separated by spaces, with leading zeros kept.
    EXPECT_EQ(dialog.rows()[0][0], "0A BC 00 01");
    auto& cert = dialog.store().at(0).certificate;
    auto notAfter = cert.notAfter();
    text::DateTime read;
    // The Válido Até cell must parse back to the certificate's notAfter, exact to the second.
    ASSERT_TRUE(text::parseDateTime(dialog.rows()[0][4], read)) << dialog.rows()[0][4];
    EXPECT_EQ(read, (text::DateTime{notAfter.year, notAfter.month, notAfter.day, notAfter.hour, notAfter.minute,
                                    notAfter.second}));
}

// Each validFor is a number of seconds after issue, with 5 hours added so the remaining time falls
// inside a whole day. Signing warns at 14 days but not at 15, transmission warns at 6 but not at
// 14, and both warn once the certificate has expired.
TEST_F(CertificatesTest, ExpiryWarningsDependOnTheLibrary) {
    struct Case {
        long validFor;
        const char* signing;      // message in the signing library, "" for none
        const char* transmission; // in the transmission library
    } cases[] = {
        {14 * kDay + 5 * 3600, "ATENÇÃO: O certificado selecionado expira em 14. Verifique a data de validade.", ""},
        {15 * kDay + 5 * 3600, "", ""},
        {6 * kDay + 5 * 3600, "ATENÇÃO: O certificado selecionado expira em 6. Verifique a data de validade.",
         "ATENÇÃO: O certificado selecionado expira em 6. Verifique a data de validade."},
        {-2 * kDay, "ATENÇÃO: O certificado selecionado expirou. Verifique a data de validade.",
         "ATENÇÃO: O certificado selecionado expirou. Verifique a data de validade."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validFor);
        // The store is emptied for each case so the one new certificate is always row 0.
        std::filesystem::remove_all(m_store.path());
        std::filesystem::create_directory(m_store.path());
        testpki::Options options;
        options.notBeforeOffset = -30 * kDay;
        options.notAfterOffset = c.validFor;
        addCertificate("cert" + std::to_string(n++), options);
        for (bool signing : {true, false}) {
            m_ui.messages.clear();
            m_ui.answerOk = true;
            m_ui.answerRow = 0;
            certificates::TfrmSelWinCert dialog(signing ? certificates::signingDialogSettings()
                                                        : certificates::transmissionDialogSettings());
            EXPECT_EQ(dialog.showModal(), certificates::ModalResult::Ok);
            std::string expected = signing ? c.signing : c.transmission;
            if (expected.empty()) {
                // The streamed messages[0] is evaluated only when the expectation fails, that is
                // when the list is not empty.
                EXPECT_TRUE(m_ui.messages.empty()) << m_ui.messages[0];
            } else {
                ASSERT_EQ(m_ui.messages.size(), 1u);
                EXPECT_EQ(m_ui.messages[0], expected);
            }
        }
    }
}

// OK with no row still counts as Ok. The dialog selects nothing and shows the validity-check error
// once.
TEST_F(CertificatesTest, OkWithoutRowWarnsAndStaysOk) {
    addCertificate("a");
    m_ui.answerOk = true;
    m_ui.answerRow = -1;
    certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
    EXPECT_EQ(dialog.showModal(), certificates::ModalResult::Ok);
    EXPECT_EQ(dialog.SelectedCertificate(), nullptr);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], "Erro ao testar data de validade do certificado selecionado.");
}

// Cancel with the box ticked still records row 2. The file appears only when the dialog is
// destroyed, and the next dialog then confirms row 2 without asking.
TEST_F(CertificatesTest, TickedBoxIsRememberedEvenAfterCancel) {
    for (const char* stem : {"a", "b", "c"}) addCertificate(stem);
    m_ui.answerOk = false;
    m_ui.answerRow = 2;
    m_ui.answerRemember = true;
    {
        certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
        EXPECT_FALSE(certificates::chooseCertificate(dialog, -1));
        EXPECT_FALSE(std::filesystem::exists(defaultFile())) << "written before destruction";
    }
    EXPECT_EQ(readAll(defaultFile()), "2\r\n");
    EXPECT_TRUE(m_ui.messages.empty()) << "no expiry check after Cancel";

    // Now remembered: no dialog, no expiry message, row 2 confirmed.
    m_ui.dialogs = 0;
    {
        certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
        EXPECT_TRUE(certificates::chooseCertificate(dialog, -1));
        EXPECT_EQ(dialog.selectedIndex(), 2);
        EXPECT_EQ(dialog.SelectedCertificate(), &dialog.store().at(2));
    }
    EXPECT_EQ(m_ui.dialogs, 0);
    EXPECT_TRUE(m_ui.messages.empty());
}

// A ticked box with no row chosen writes no file.
TEST_F(CertificatesTest, BoxWithoutRowWritesNothing) {
    addCertificate("a");
    m_ui.answerOk = false;
    m_ui.answerRow = -1;
    m_ui.answerRemember = true;
    {
        certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
        dialog.showModal();
    }
    EXPECT_FALSE(std::filesystem::exists(defaultFile()));
}

// With one certificate, a caller index of 0 is accepted and 1 throws out_of_range. For the
// remembered file, the trailing CRLF is optional, while an empty file, non-digits, trailing
// characters or a row outside the store all throw. The dialog is never shown in any of these
// cases.
TEST_F(CertificatesTest, CallerIndexAndDefaultFileErrors) {
    addCertificate("a");
    {
        certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
        EXPECT_TRUE(certificates::chooseCertificate(dialog, 0));
        EXPECT_THROW(certificates::chooseCertificate(dialog, 1), std::out_of_range);
    }
    struct Case {
        const char* content;
        bool valid;
    } cases[] = {{"0\r\n", true}, {"0", true}, {"5\r\n", false}, {"", false}, {"abc\r\n", false}, {"1x\r\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        testpki::writeFile(defaultFile(), c.content);
        certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
        if (c.valid) EXPECT_TRUE(certificates::chooseCertificate(dialog, -1));
        else EXPECT_ANY_THROW(certificates::chooseCertificate(dialog, -1));
    }
    EXPECT_EQ(m_ui.dialogs, 0);
}

// Adding the same pair twice yields two different stems. Keys are written owner-only, and a key
// that does not match the certificate is refused.
TEST_F(CertificatesTest, AddedPairIsUsableAndOwnerOnly) {
    auto issued = m_ca.issue({});
    auto cert = crypto::Certificate::fromBytes(issued.certificatePem);
    auto key = crypto::PrivateKey::fromBytes(issued.keyPem);
    std::string dir = m_store.path() + "/MY";
    std::string stem = certificates::CertificateStore::add(dir, cert, key);
    std::string second = certificates::CertificateStore::add(dir, cert, key);
    EXPECT_NE(stem, second);
    auto mode = std::filesystem::status(dir + "/" + stem + ".key").permissions();
    // Masking with perms::all leaves out the set-id and sticky bits.
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto store = certificates::CertificateStore::open(dir);
    ASSERT_EQ(store.count(), 2u);
    EXPECT_TRUE(store.at(0).keyAccessible);
    EXPECT_NO_THROW(store.privateKey(0));
    store.remove(0);
    EXPECT_EQ(certificates::CertificateStore::open(dir).count(), 1u);
    auto otherKey = crypto::PrivateKey::fromBytes(m_ca.issue({}).keyPem);
    EXPECT_THROW(certificates::CertificateStore::add(dir, cert, otherKey), std::runtime_error);
}
