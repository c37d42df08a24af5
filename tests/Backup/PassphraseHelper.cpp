// Started several times at once by the keyring tests: each process asks for
// the rclone environment and prints a digest of the passphrase it got.
#include "Backup/Model/BackupCredentialStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto env = BackupCredentialStore::rcloneEnvironment();
    if (!env) {
        std::fprintf(stderr, "%s\n", qPrintable(env.error().message()));
        return 1;
    }
    const QByteArray digest =
        QCryptographicHash::hash(env->value(QStringLiteral("RCLONE_CONFIG_PASS")).toUtf8(), QCryptographicHash::Sha256);
    std::printf("%s\n", digest.toHex().constData());
    return 0;
}
