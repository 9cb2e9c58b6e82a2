#pragma once

#include <QLockFile>
#include <QString>
#include <QUrl>

#include <memory>

namespace wexo::relay {

// Where the user's relay tells its address: "relay" in $XDG_RUNTIME_DIR/wexo, one line with its
// URL, readable by the user only, so that the app finds the relay whatever port it got. The lock
// "relay.lock" beside it lets one relay per user publish; the file goes when that relay does.
class AddressFile {
public:
    // directory: normally defaultDirectory().
    explicit AddressFile(QString directory);
    ~AddressFile();
    AddressFile(const AddressFile&) = delete;
    AddressFile& operator=(const AddressFile&) = delete;

    // $XDG_RUNTIME_DIR/wexo; empty without a runtime folder.
    static QString defaultDirectory();

    // Takes the lock. False when a live relay holds it; *published is then the URL it published,
    // if any.
    bool claim(QString* published, QString* error);
    // Writes url (after claim). The file is removed again when this object goes.
    bool publish(const QUrl& url, QString* error);

    QString filePath() const;

private:
    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QByteArray m_written;
};

} // namespace wexo::relay
