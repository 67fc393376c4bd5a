// Root-certificate installation against a real NSS database in the test's HOME, every
// outcome checked from outside with certutil; the trust commands go to a recording runner.
#include "control/CertificateHelper.h"

#include "core/Log.h"
#include "platform/Keychain.h"

#include "LogEntries.h"
#include "NssDatabaseTool.h"
#include "RecordingCommandRunner.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
const QString label = QStringLiteral("Norvane Filtering Certificate");
const QString sharedPath = QStringLiteral("/usr/local/share/nrvm/nrvmcert.pem");
const QString verifyCommand = QStringLiteral("security verify-cert -c \"/usr/local/share/nrvm/nrvmcert.pem\"");

class CertificateHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CommandRunner::setShared(recorder);
        QDir(NssDatabaseTool::directory()).removeRecursively();
        // The keychain's own diagnostics go to the same log from here on.
        m_seen = LogEntries::read(Log::shared().currentFilePath()).size();
    }
    void TearDown() override { CommandRunner::setShared(nullptr); }

    // The PEM handed over as the extension does: an open file to read.
    bool install(const QByteArray& pem)
    {
        const QString path = TestEnvironment::root() + QStringLiteral("/handed-over-%1.pem").arg(++m_files);
        TestEnvironment::writeFile(path, pem);
        auto handle = std::make_shared<const FileHandle>(FileHandle::openForReading(path));
        return installRootCertificate(0, handle, sharedPath);
    }
    // The log's entries since the last call.
    QStringList newLogEntries()
    {
        const QStringList all = LogEntries::read(Log::shared().currentFilePath());
        const QStringList fresh = all.mid(m_seen);
        m_seen = all.size();
        return fresh;
    }
    static QMap<QString, QString> stored()
    {
        return NssDatabaseTool::list().value_or(QMap<QString, QString>{{"certutil", "failed"}});
    }

    std::shared_ptr<RecordingCommandRunner> recorder = std::make_shared<RecordingCommandRunner>();

private:
    int m_files = 0;
    qsizetype m_seen = 0;
};

const QStringList trustedLines{
    QStringLiteral("NVAppProxyProvider runConsoleCommand ") + verifyCommand + QLatin1Char(' '),
    QStringLiteral("Trusted command returns: "),
    QStringLiteral("Install root certificate trust success with status 0"),
};
} // namespace

TEST_F(CertificateHelperTest, NoStoredItemIsForceRewrittenAddedAndTrusted)
{
    const QByteArray pem = TestCertificates::pem(1);
    EXPECT_TRUE(install(pem));
    EXPECT_EQ(newLogEntries(), QStringList({QStringLiteral("Can't obtain stored certifictate, force rewriting"),
                                            QStringLiteral("Remove root certificate ERROR -25300.")}) +
                                   trustedLines);
    EXPECT_EQ(recorder->commands(), QStringList{verifyCommand});
    EXPECT_EQ(stored(), (QMap<QString, QString>{{label, QStringLiteral("CT,C,C")}}));
    EXPECT_EQ(NssDatabaseTool::certificates(label), QList<QByteArray>{TestCertificates::der(pem)});
}

TEST_F(CertificateHelperTest, TheSameKeyDeliveredAgainChangesNothing)
{
    const QByteArray pem = TestCertificates::pem(1);
    ASSERT_TRUE(install(pem));
    newLogEntries();
    // The same certificate, and a new certificate for the same key: both match the stored one.
    for (const QByteArray& again : {pem, TestCertificates::pem(1)}) {
        EXPECT_FALSE(install(again));
        EXPECT_EQ(newLogEntries(), QStringList{QStringLiteral("Old and new certirifate matching: true")});
        EXPECT_EQ(stored(), (QMap<QString, QString>{{label, QStringLiteral("CT,C,C")}}));
        EXPECT_EQ(NssDatabaseTool::certificates(label), QList<QByteArray>{TestCertificates::der(pem)});
    }
    EXPECT_EQ(recorder->commands().size(), 1);
}

TEST_F(CertificateHelperTest, ADifferentCertificateReplacesTheStoredOne)
{
    ASSERT_TRUE(install(TestCertificates::pem(1)));
    newLogEntries();
    const QByteArray replacement = TestCertificates::pem(2);
    EXPECT_TRUE(install(replacement));
    EXPECT_EQ(newLogEntries(), QStringList({QStringLiteral("Old and new certirifate matching: false"),
                                            QStringLiteral("Remove root certificate success")}) +
                                   trustedLines);
    EXPECT_EQ(NssDatabaseTool::certificates(label), QList<QByteArray>{TestCertificates::der(replacement)});
    EXPECT_EQ(stored(), (QMap<QString, QString>{{label, QStringLiteral("CT,C,C")}}));
}

TEST_F(CertificateHelperTest, WindowsLineEndsAndSurroundingBlanksAreIgnored)
{
    const QByteArray pem = TestCertificates::pem(1);
    QByteArray crlf = pem;
    crlf.replace("\n", "\r\n");
    EXPECT_TRUE(install("  " + crlf + "  "));
    EXPECT_EQ(NssDatabaseTool::certificates(label), QList<QByteArray>{TestCertificates::der(pem)});
}

TEST_F(CertificateHelperTest, TextThatIsNoCertificateLeavesTheStoreUnchanged)
{
    const QByteArray kept = TestCertificates::pem(1, QStringLiteral("Kept CA"));
    ASSERT_EQ(Keychain::addCertificate(QSslCertificate(kept, QSsl::Pem), QStringLiteral("Kept CA")), SecurityStatus::success);
    QByteArray notUtf8 = TestCertificates::pem(2);
    notUtf8.append("\xff\xfe");
    QByteArray truncated = TestCertificates::pem(2);
    truncated.remove(truncated.size() / 2, 40);
    struct Case
    {
        const char* what;
        QByteArray text;
    };
    for (const Case& c : {Case{"empty", ""}, Case{"not UTF-8", notUtf8}, Case{"plain words", "hello world"},
                          Case{"markers only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
                          Case{"a damaged certificate", truncated},
                          Case{"a private key", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n"
                                                "-----END PRIVATE KEY-----\n"}}) {
        EXPECT_FALSE(install(c.text)) << c.what;
        EXPECT_EQ(newLogEntries(), QStringList()) << c.what;
        EXPECT_EQ(stored(), (QMap<QString, QString>{{QStringLiteral("Kept CA"), QStringLiteral(",,")}})) << c.what;
    }
    EXPECT_TRUE(recorder->commands().isEmpty());
}

TEST_F(CertificateHelperTest, AHugeHandOverIsRefusedWithALogLine)
{
    QByteArray huge = TestCertificates::pem(1);
    huge.append(QByteArray(2 * 1024 * 1024, ' '));
    EXPECT_FALSE(install(huge));
    EXPECT_EQ(newLogEntries(), QStringList{QStringLiteral(
                                   "Install root certificate ERROR can't read the certificate: more than 1048576 bytes")});
    EXPECT_FALSE(QFileInfo::exists(NssDatabaseTool::directory()));
}

TEST_F(CertificateHelperTest, WithoutAHandleAnUnreadableSharedFileIsLogged)
{
    ASSERT_FALSE(QFileInfo(sharedPath).isReadable()) << "this machine has a shared certificate";
    EXPECT_FALSE(installRootCertificate(0, nullptr, sharedPath));
    EXPECT_EQ(newLogEntries(),
              (QStringList{QStringLiteral("Trying shared path"),
                           QStringLiteral("Install root certificate ERROR can't read shared cert "
                                          "/usr/local/share/nrvm/nrvmcert.pem.")}));
    EXPECT_FALSE(QFileInfo::exists(NssDatabaseTool::directory()));
}

TEST_F(CertificateHelperTest, ACorruptDatabaseIsLoggedAndKept)
{
    const QString certFile = NssDatabaseTool::directory() + QStringLiteral("/cert9.db");
    const QByteArray garbage = QByteArray(8192, '\x17') + "certificates were here";
    TestEnvironment::writeFile(certFile, garbage);
    EXPECT_FALSE(install(TestCertificates::pem(1)));
    const QStringList lines = newLogEntries();
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Keychain: cannot open the certificate database sql:"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Can't obtain stored certifictate, force rewriting"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Keychain: cannot open"))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("Remove root certificate ERROR -25295."));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Keychain: cannot open"))) << lines[4].toStdString();
    EXPECT_EQ(TestEnvironment::readFile(certFile).toLatin1(), garbage);
    EXPECT_TRUE(recorder->commands().isEmpty());
}

TEST_F(CertificateHelperTest, ASuccessfulVerificationNeedsNoTrustChange)
{
    recorder->answer(verifyCommand, QStringLiteral("...certificate verification successful.\n"));
    EXPECT_TRUE(install(TestCertificates::pem(1)));
    const QStringList lines = newLogEntries();
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{QStringLiteral("Trusted command returns: ...certificate verification successful.\n"),
                           QStringLiteral("Cert is already trusted")}));
    // Added, and its trust left as the verification found it.
    EXPECT_EQ(stored(), (QMap<QString, QString>{{label, QStringLiteral(",,")}}));
}

TEST_F(CertificateHelperTest, TrustFailuresAreLoggedWithTheirStatus)
{
    const auto root = CertificateHelper::certificateFromPem(QString::fromLatin1(TestCertificates::pem(1)));
    ASSERT_TRUE(root.has_value());
    // Not in the store: nothing to trust.
    EXPECT_FALSE(trustRootCertificate(sharedPath, root, 0));
    EXPECT_FALSE(trustRootCertificate(sharedPath, std::nullopt, 0));
    ASSERT_EQ(Keychain::addCertificate(*root, label), SecurityStatus::success);
    EXPECT_FALSE(trustRootCertificate(sharedPath, root, 1));
    QStringList lines = newLogEntries();
    lines.removeAll(QStringLiteral("NVAppProxyProvider runConsoleCommand ") + verifyCommand + QLatin1Char(' '));
    lines.removeAll(QStringLiteral("Trusted command returns: "));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Install root certificate trust error with status -25300"),
                                  QStringLiteral("Install root certificate trust error with status -4")}));
    EXPECT_EQ(stored().value(label), QStringLiteral(",,"));
}

TEST(CertificateHelper, PemParsingIsTolerantOfLayoutButNotOfContent)
{
    const QByteArray pem = TestCertificates::pem(1);
    const QByteArray der = TestCertificates::der(pem);
    QByteArray body = pem;
    body.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "");
    struct Case
    {
        const char* what;
        QByteArray text;
        bool parses;
    };
    for (const Case& c : {
             Case{"as written", pem, true},
             Case{"CRLF", QByteArray(pem).replace("\n", "\r\n"), true},
             Case{"without markers", body, true},
             Case{"on one line", QByteArray(body).replace("\n", ""), true},
             Case{"blanks around", "   " + pem + "   ", true},
             Case{"empty", "", false},
             Case{"not Base64", "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n", false},
             Case{"cut short", pem.left(pem.size() / 2), false},
         }) {
        const auto certificate = CertificateHelper::certificateFromPem(QString::fromUtf8(c.text));
        EXPECT_EQ(certificate.has_value(), c.parses) << c.what;
        if (certificate && c.parses) {
            EXPECT_EQ(certificate->toDer(), der) << c.what;
        }
    }
}
