/*
 * Seals and opens byte strings with libsodium's secretbox under a key file of this user's own.
 * ProtectData reads the key and, when there is none, creates it and reads it back; it then writes
 * a version byte, a random nonce and the sealed text. UnprotectData reads the key but never
 * creates one. ReadKey refuses a key file that another user owns, that group or others may use, or
 * that has the wrong size. The key is held only in a UserKey, which is wiped when it goes out of
 * scope, and InitSodium must succeed before any libsodium call.
 */
#include "platform/protect/Protect.h"

#include "platform/error/UserError.h"
#include "platform/userdirs/UserDirs.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// UnprotectData reports a blob whose first byte is any other value as Damaged.
constexpr char BlobVersion = 1;
// The sealed text starts at this offset: one version byte, then the nonce.
constexpr qsizetype HeaderSize = 1 + crypto_secretbox_NONCEBYTES;

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation; it stays empty unless a test sets it.
std::function<void()>& BeforeKeyLink()
{
    static std::function<void()> hook;
    return hook;
}

void InitSodium()
{
    // sodium_init runs once per process and returns 1 when already initialised, hence >= 0; a
    // failure is remembered, and every later call throws again.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw UserError(QStringLiteral("The encryption library cannot be started"));
}

// Key material is wiped as soon as it goes out of scope.
struct UserKey
{
    // The whole content of the key file: ReadKey requires the file's size to equal this array's
    // size exactly.
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    UserKey() = default;
    // Copying is deleted so that no second, unwiped copy of the key can exist.
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey() { sodium_memzero(bytes, sizeof bytes); }
};

UserError KeyError(const QString& path, const QString& why)
{
    return UserError(QStringLiteral("The key file '%1' cannot be used: %2").arg(path, why));
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// False when there is no key file yet.
bool ReadKey(const QString& path, UserKey& key)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means there is no key yet; any other error throws, so a new key is
        // never made in place of one that cannot be read.
        if (errno == ENOENT)
            return false;
        throw KeyError(path, ErrnoText());
    }
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0;
    // A key that somebody else owns or may read protects nothing: refuse it and say how to
    // make it private again, rather than seal passwords with it.
    if (ok && st.st_uid != ::geteuid()) {
        ::close(fd);
        // getpwuid can return null for a uid that has no passwd entry; the numeric uid then goes
        // into the chown hint.
        const struct passwd* me = ::getpwuid(::geteuid());
        const QString user =
            me ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
        throw KeyError(path, QStringLiteral("it belongs to another user (uid %1), who could read "
                                            "the passwords sealed with it; make it yours with "
                                            "chown %2 '%3'")
                                 .arg(st.st_uid)
                                 .arg(user, path));
    }
    // 077 keeps only the group and other bits: mode 0640 gives 040 and is refused, while 0600
    // gives 0 and passes.
    if (ok && (st.st_mode & 077) != 0) {
        ::close(fd);
        throw KeyError(path, QStringLiteral("other users may read or change it (mode %1); make "
                                            "it private with chmod 600 '%2'")
                                 .arg(QString::number(st.st_mode & 07777, 8), path));
    }
    if (ok && st.st_size != off_t(sizeof key.bytes)) {
        ::close(fd);
        throw KeyError(path, QStringLiteral("it holds %1 bytes instead of %2; it is left as it is, "
                                            "since the passwords stored with it need it")
                                 .arg(qint64(st.st_size))
                                 .arg(sizeof key.bytes));
    }
    size_t got = 0;
    // Reads until the whole key has arrived. EINTR retries; a zero read, when the file is shorter
    // than fstat said, ends the loop with ok false.
    while (ok && got < sizeof key.bytes) {
        const ssize_t n = ::read(fd, key.bytes + got, sizeof key.bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += size_t(n);
    }
    // The error text is taken before close, because close may change errno.
    const QString why = ok ? QString() : ErrnoText();
    ::close(fd);
    if (!ok)
        throw KeyError(path, why);
    return true;
}

// A new key is written to a temporary file and then linked under its final name: the link
// fails when another process got there first, so two programs starting together still end up
// with one key, and nobody ever sees a half-written key file.
// Creates every missing folder of `folder` for this user alone (0700 whatever the umask).
void MakePrivateFolder(const QString& folder, const QString& keyPath)
{
    if (QFileInfo(folder).isDir())
        return;
    const QString parent = QFileInfo(folder).absolutePath();
    // absolutePath of "/" is "/", so the recursion ends at the root; missing folders are created
    // from the top down.
    if (parent != folder)
        MakePrivateFolder(parent, keyPath);
    const QByteArray native = QFile::encodeName(folder);
    // EEXIST means another process created the folder in the meantime; it is then left with the
    // mode it has.
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno != EEXIST)
            throw KeyError(
                keyPath,
                QStringLiteral("the folder '%1' cannot be created: %2").arg(folder, ErrnoText()));
        return;
    }
    // mkdir's mode is reduced by the umask, so chmod sets 0700 explicitly.
    if (::chmod(native.constData(), 0700) != 0)
        throw KeyError(keyPath, ErrnoText());
}

void CreateKey(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    MakePrivateFolder(folder, path);
    QByteArray tempName = QFile::encodeName(path + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        throw KeyError(path, ErrnoText());
    UserKey key;
    crypto_secretbox_keygen(key.bytes);
    // The file is made private before the key is written, and it is synced before the link, so the
    // final name never points to a key that is not yet on disk.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < sizeof key.bytes) {
        const ssize_t n = ::write(fd, key.bytes + done, sizeof key.bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && BeforeKeyLink())
        BeforeKeyLink()();
    // EEXIST counts as success: another process linked its key first, and the second ReadKey in
    // ProtectData then reads that key.
    if (ok && ::link(tempName.constData(), QFile::encodeName(path).constData()) != 0 &&
        errno != EEXIST)
        ok = false;
    const QString why = ok ? QString() : ErrnoText();
    ::unlink(tempName.constData());
    if (!ok)
        throw KeyError(path, why);
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

QString UserKeyPath()
{
    return UserDirs::DataDir() + QStringLiteral("/user.key");
}

QByteArray ProtectData(const QByteArray& plain)
{
    InitSodium();
    const QString path = UserKeyPath();
    UserKey key;
    // The key is read back rather than taken from generation, because CreateKey may leave another
    // process's key in place.
    if (!ReadKey(path, key)) {
        CreateKey(path);
        if (!ReadKey(path, key))
            throw KeyError(path, QStringLiteral("it vanished right after it was created"));
    }
    // Example: 10 plain bytes give 25 + 16 + 10 = 51 bytes, with a 24-byte nonce and a 16-byte
    // tag.
    QByteArray blob(HeaderSize + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = BlobVersion;
    randombytes_buf(out + 1, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + HeaderSize,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), out + 1, key.bytes);
    return blob;
}

void SetBeforeKeyLinkHook(std::function<void()> hook)
{
    BeforeKeyLink() = std::move(hook);
}

std::optional<QByteArray> UnprotectData(const QByteArray& blob, UnprotectFailure* why)
{
    InitSodium();
    UnprotectFailure ignored;
    UnprotectFailure& failure = why ? *why : ignored;
    failure = UnprotectFailure::None;
    UserKey key;
    if (!ReadKey(UserKeyPath(), key)) {
        failure = UnprotectFailure::NoKey; // no key yet: nothing sealed here can be opened
        return std::nullopt;
    }
    // The size is checked before it is subtracted from, so that a blob shorter than header plus
    // tag never produces a negative length for plain.
    if (blob.size() < HeaderSize + qsizetype(crypto_secretbox_MACBYTES) ||
        blob.at(0) != BlobVersion) {
        failure = UnprotectFailure::Damaged;
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    const qsizetype sealedSize = blob.size() - HeaderSize;
    QByteArray plain(sealedSize - qsizetype(crypto_secretbox_MACBYTES), '\0');
    // A failed authentication cannot tell a different key from altered bytes, so both cases report
    // OtherKey.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + HeaderSize,
                                   static_cast<unsigned long long>(sealedSize), in + 1,
                                   key.bytes) != 0) {
        failure = UnprotectFailure::OtherKey;
        return std::nullopt;
    }
    return plain;
}
