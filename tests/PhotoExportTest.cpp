// SPDX-License-Identifier: MIT
#include "PhotoExport.h"
#include "CommandError.h"
#include "HolderFileName.h"
#include "PhotoFolder.h"
#include "ReadSequence.h"
#include "VendorLibraries.h"
#include "support/EncodedImage.h"
#include "support/FakeReader.h"
#include "support/JpegHeader.h"
#include "support/RecordingWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessvik;
using namespace tessvik::testing;

namespace {

const QString Id = u"11010519491231002X"_qs;
const QString Name = u"张晓明"_qs;

// A file that cannot be opened gives the same empty result as an empty file. A test that has to
// tell them apart checks for existence itself.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sampleBlock()
{
    return readAll(QStringLiteral(TESSVIK_SOURCE_DIR "/simulator/sample.wlt"));
}

// The span points into the array and copies nothing, so the array must outlive it. A temporary as
// in bytes(sampleBlock()) lasts until the call it is passed to has returned.
std::span<const unsigned char> bytes(const QByteArray &data)
{
    return {reinterpret_cast<const unsigned char *>(data.constData()), static_cast<std::size_t>(data.size())};
}

// The real decoder, counting its calls.
class CountingDecoder : public PhotoDecoder
{
public:
    std::int32_t getBmp(const char *path, std::int32_t mode) override
    {
        // Noted before the real decoder runs, so a failed attempt is counted as well.
        paths.emplace_back(path);
        return m_real.getBmp(path, mode);
    }
    std::vector<std::string> paths;

private:
    VendorPhotoDecoder m_real;
};

// Every file below root, as paths relative to it.
QStringList filesBelow(const QString &root)
{
    // Only files are listed, so a folder put in the way on purpose does not appear. Sorting is
    // needed because the iterator promises no order and the tests compare whole lists.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// ASSERT_TRUE leaves this helper only, not the test that called it, and it needs a function
// returning void.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Ten by ten pixels, so that an old picture can be told from a decoded one of 102 by 126 by its
// size alone.
QByteArray smallRedBitmap()
{
    return encodedImage({10, 10}, Qt::red, "BMP");
}

struct Export
{
    // Members are initialised in the order they are declared: directory needs root, and exporter
    // needs the three before it, so keep that order. The directory ends in a slash because file()
    // simply appends the name.
    Export()
        : directory(root.path() + u"/program/"_qs)
        , exporter(directory, decoder, window)
    {
        QDir().mkpath(directory);
    }
    QString file(const QString &name) const { return directory + name; }

    QTemporaryDir root;
    QString directory;
    CountingDecoder decoder;
    RecordingWindow window;
    PhotoExport exporter;
};

TEST(PhotoExport, WritesTheFourFiles)
{
    Export e;
    const QByteArray block = sampleBlock();
    e.exporter.exportPhoto(bytes(block), Id, Name);

    // Three of the four files remain: Picture.bmp, the name the decoder writes to, must be gone in
    // the end. The number and the name are joined with nothing between them.
    EXPECT_EQ(filesBelow(e.directory),
              (QStringList{Id + Name + u".bmp"_qs, Id + Name + u".jpg"_qs, u"picture.wlt"_qs}));
    EXPECT_EQ(readAll(e.file(u"picture.wlt"_qs)), block);
    // Comparing the whole list also proves that the block was decoded exactly once.
    EXPECT_EQ(e.decoder.paths, std::vector<std::string>{QFile::encodeName(e.file(u"picture.wlt"_qs)).toStdString()});
    EXPECT_EQ(e.window.photo, e.file(Id + Name + u".bmp"_qs));
    const QImage bitmap(e.window.photo, "BMP");
    EXPECT_EQ(bitmap.size(), QSize(102, 126));
    const QImage jpeg(e.file(Id + Name + u".jpg"_qs), "JPEG");
    EXPECT_EQ(jpeg.size(), QSize(102, 126));
}

TEST(PhotoExport, JpegIsBaselineColourAtQualityNinety)
{
    Export e;
    e.exporter.exportPhoto(bytes(sampleBlock()), Id, Name);
    const JpegHeader header = readJpegHeader(readAll(e.file(Id + Name + u".jpg"_qs)));
    ASSERT_TRUE(header.valid);
    EXPECT_TRUE(header.baselineMarker);
    EXPECT_FALSE(header.progressiveMarker);
    // Three components mean colour; a grey JPEG would have one.
    EXPECT_EQ(header.components, 3);
    EXPECT_EQ(header.precision, 8);
    EXPECT_EQ(header.quant, quantTablesForQuality(90));
    // Without this line the one above would prove little: it shows that the tables of neighbouring
    // qualities do differ.
    EXPECT_NE(header.quant, quantTablesForQuality(89));
}

TEST(PhotoExport, ARenewedCardsPhotoReplacesTheOldOneForTheUserAlone)
{
    Export e;
    // The same holder's files from an earlier card, readable by everyone.
    writeFile(e.file(Id + Name + u".bmp"_qs), smallRedBitmap());
    writeFile(e.file(Id + Name + u".jpg"_qs), encodedImage({10, 10}, Qt::red, "JPEG"));
    // This sets mode 0604 whatever the umask is. Writing into the old files would keep that mode,
    // so the check for 0600 below fails unless the permissions are tightened or the files
    // replaced.
    for (const QString &name : {Id + Name + u".bmp"_qs, Id + Name + u".jpg"_qs})
        QFile::setPermissions(e.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

    const PhotoResult result = e.exporter.exportPhoto(bytes(sampleBlock()), Id, Name);

    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.decoderStatus, 1);
    EXPECT_EQ(QImage(e.file(Id + Name + u".bmp"_qs)).size(), QSize(102, 126));
    EXPECT_EQ(QImage(e.file(Id + Name + u".jpg"_qs)).size(), QSize(102, 126));
    EXPECT_EQ(e.window.photo, e.file(Id + Name + u".bmp"_qs));
    EXPECT_FALSE(QFile::exists(e.file(u"Picture.bmp"_qs)));
    for (const QString &name : {Id + Name + u".bmp"_qs, Id + Name + u".jpg"_qs, u"picture.wlt"_qs}) {
        struct stat status = {};
        ASSERT_EQ(stat(QFile::encodeName(e.file(name)).constData(), &status), 0);
        // The mask drops the bits for the file type: a regular file with mode 0100600 gives 0600.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name.toStdString();
    }
}

TEST(PhotoExport, DecoderFailureClearsThePreviousPhoto)
{
    Export e;
    e.window.photo = u"previous.bmp"_qs;
    const QByteArray junk(300, 'j');
    const PhotoResult result = e.exporter.exportPhoto(bytes(junk), Id, Name);
    // A block the decoder refuses is reported in the result, not thrown, so the caller can go on.
    // The status keeps the decoder's own answer.
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, u"photo_decode"_qs);
    EXPECT_EQ(result.decoderStatus, -1);
    EXPECT_TRUE(e.window.photo.isEmpty());
    // The full list of calls shows that the old photo was cleared once and nothing was shown
    // afterwards.
    EXPECT_EQ(e.window.calls, QStringList{u"clearPhoto"_qs});
    // The block stays on disk even though it could not be decoded.
    EXPECT_EQ(filesBelow(e.directory), QStringList{u"picture.wlt"_qs});
    EXPECT_EQ(readAll(e.file(u"picture.wlt"_qs)), junk);
}

TEST(PhotoExport, ABlockThatCannotBeWrittenIsNeverDecoded)
{
    Export e;
    e.window.photo = u"previous.bmp"_qs;
    // A folder where the block file should go: the write fails even for root.
    ASSERT_TRUE(QDir(e.directory).mkdir(u"picture.wlt"_qs));
    const PhotoResult result = e.exporter.exportPhoto(bytes(sampleBlock()), Id, Name);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, u"photo_write"_qs);
    // No status at all, unlike the -1 of a failed decode: the decoder was never called.
    EXPECT_FALSE(result.decoderStatus);
    EXPECT_TRUE(e.decoder.paths.empty());
    EXPECT_TRUE(e.window.photo.isEmpty());
    EXPECT_EQ(e.window.calls, QStringList{u"clearPhoto"_qs});
}

TEST(PhotoExport, EmptyBlockIsWrittenAndStillDecoded)
{
    Export e;
    // The earlier content makes the size check mean something: a file left alone would still have
    // 11 bytes.
    writeFile(e.file(u"picture.wlt"_qs), "old content");
    e.exporter.exportPhoto({}, Id, Name);
    EXPECT_TRUE(QFile::exists(e.file(u"picture.wlt"_qs)));
    EXPECT_EQ(QFileInfo(e.file(u"picture.wlt"_qs)).size(), 0);
    EXPECT_EQ(e.decoder.paths.size(), 1u);
}

TEST(PhotoExport, CardTextsCannotLeaveTheProgramDirectory)
{
    // Separators and control characters become underscores, and a name that would then begin with
    // a dot or a dash, or be empty, gets one in front. "../../x" with "a/b" turns into
    // ".._.._xa_b" and then "_.._.._xa_b", while "/etc/" already begins with its own underscore
    // and gets no second one.
    const struct
    {
        QString id;
        QString name;
        QString file;
    } cases[] = {
        {u"../../x"_qs, u"a/b"_qs, u"_.._.._xa_b"_qs},
        {u"/etc/"_qs, u"passwd"_qs, u"_etc_passwd"_qs},
        {u"..\\..\\y"_qs, QString(), u"_.._.._y"_qs},
        {u"1\n2\t3"_qs, u"\x7f"_qs, u"1_2_3_"_qs},
        {QString(), u".."_qs, u"_.."_qs},
        {QString(), u".hidden"_qs, u"_.hidden"_qs},
        {QString(), u"-rf"_qs, u"_-rf"_qs},
        {QString(), QString(), u"_"_qs},
    };
    for (const auto &c : cases) {
        Export e;
        e.exporter.exportPhoto(bytes(sampleBlock()), c.id, c.name);
        // The listing starts one level above the program's directory, so a file that climbed out
        // of it would show up here.
        EXPECT_EQ(filesBelow(e.root.path()),
                  (QStringList{u"program/"_qs + c.file + u".bmp"_qs, u"program/"_qs + c.file + u".jpg"_qs,
                               u"program/picture.wlt"_qs}))
            << c.id.toStdString() << c.name.toStdString();
    }
}

TEST(HolderFileName, KeepsCardTextAndReplacesWhatCannotStandInAName)
{
    EXPECT_EQ(holderFileName(Id, Name), Id + Name);
    // Half of a surrogate pair is no character and cannot be written as UTF-8, so it is replaced.
    // The complete pair on the next line is kept.
    EXPECT_EQ(holderFileName(u"a"_qs + QChar(0xD800), u"b"_qs), u"a_b"_qs);
    EXPECT_EQ(holderFileName(QString(), u"\U0001F600"_qs), u"\U0001F600"_qs);
    const QString longName = holderFileName(QString(300, u'中'), QString());
    // With ".bmp" or ".jpg" added, 251 bytes make 255, the usual limit for a file name on Linux.
    // Each of these characters takes three bytes, so 83 of them (249) fit and 84 (252) do not: the
    // cut falls between characters, never inside one.
    EXPECT_LE(longName.toUtf8().size(), 251);
    EXPECT_EQ(longName, QString(83, u'中'));
}

// A decoder that says it succeeded, leaving this behind as "Picture.bmp".
class LyingDecoder : public PhotoDecoder
{
public:
    // No value means that no file is written at all, which is not the same as writing an empty
    // one.
    explicit LyingDecoder(std::optional<QByteArray> picture)
        : m_picture(std::move(picture))
    {}
    std::int32_t getBmp(const char *path, std::int32_t) override
    {
        if (m_picture) {
            // The file goes beside the block, where the real decoder leaves its bitmap too.
            QFile file(QFileInfo(QFile::decodeName(path)).dir().filePath(u"Picture.bmp"_qs));
            if (file.open(QIODevice::WriteOnly))
                file.write(*m_picture);
        }
        return 1;
    }

private:
    std::optional<QByteArray> m_picture;
};

TEST(PhotoExport, ADecoderThatLeavesNoUsableBitmapNeverShowsTheOldPhoto)
{
    const struct
    {
        const char *name;
        std::optional<QByteArray> picture;
    } cases[] = {{"no Picture.bmp", std::nullopt}, {"not a bitmap", QByteArray("not a bitmap")}};
    for (const auto &c : cases) {
        Export e;
        LyingDecoder decoder(c.picture);
        // A second exporter on the same folder and window, because the one in Export is tied to
        // the real decoder.
        PhotoExport exporter(e.directory, decoder, e.window);
        const QByteArray earlier = smallRedBitmap();
        // A bitmap already under the holder's name is the trap: an exporter that only looked
        // whether that file exists would show the old photo as the new one.
        writeFile(e.file(Id + Name + u".bmp"_qs), earlier);
        e.window.photo = u"previous.bmp"_qs;
        // A decoder that reports success without a usable bitmap leads to an exception, unlike one
        // that reports failure. The window must already be cleared when it is thrown.
        EXPECT_THROW(exporter.exportPhoto(bytes(sampleBlock()), Id, Name), CommandError) << c.name;
        EXPECT_TRUE(e.window.photo.isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(e.file(Id + Name + u".jpg"_qs))) << c.name;
    }
}

TEST(PhotoExport, JpegThatCannotBeCreatedEndsTheReadAfterThePhotoIsShown)
{
    Export e;
    // A folder of that name keeps the JPEG from being created, even for root, while the bitmap can
    // still be written.
    QDir().mkpath(e.file(Id + Name + u".jpg"_qs)); // a folder in the way
    FakeReader reader;
    reader.text = TextBlockBuilder::sample().bytes;
    const QByteArray block = sampleBlock();
    reader.photo.assign(block.begin(), block.end());
    // The fake reader has the length as a field of its own, so it must be set to match the bytes.
    reader.photoLength = static_cast<std::uint32_t>(block.size());
    ManualClock clock;
    ReadSequence sequence(BuildVariant::Strict, reader, e.window, clock, e.exporter);

    EXPECT_THROW(sequence.read(0, {true, true, true}), CommandError);
    // The bitmap is shown before the JPEG is written, and the exception does not take it back.
    EXPECT_EQ(e.window.photo, e.file(Id + Name + u".bmp"_qs));
    EXPECT_EQ(e.window.log.size(), 3) << "no fingerprint, appended address or elapsed time";
    EXPECT_EQ(reader.calls.size(), 3u);
    EXPECT_EQ(QImage(e.window.photo).size(), QSize(102, 126));
}

} // namespace

namespace photo_folder {

// The slash at the end matters: photoFolder() is given paths in this form and its results are
// compared as plain strings.
QString folder(const QTemporaryDir &root, const QString &relative)
{
    const QString path = root.filePath(relative);
    QDir().mkpath(path);
    return path + u'/';
}

TEST(PhotoFolder, ProgramFolderUnlessInstalledOrReadOnly)
{
    QTemporaryDir root;
    const QString data = root.filePath(u"home/.local/share/tessvik/"_qs);

    // A build tree, or a folder the program was copied into.
    const QString build = folder(root, u"build/bin"_qs);
    // A folder named lib beside bin must not be enough to pass for an installed copy.
    folder(root, u"build/lib"_qs);
    EXPECT_EQ(photoFolder(build, data), build);

    // An installed tree: our libraries' folder lies beside bin.
    const QString installed = folder(root, u"prefix/bin"_qs);
    // The way from bin to the libraries' folder is fixed when the test is built. That the folder
    // exists is what makes this copy count as installed.
    folder(root, u"prefix/bin/"_qs + QStringLiteral(TESSVIK_BIN_TO_LIBDIR));
    EXPECT_TRUE(isInstalledCopy(installed));
    EXPECT_EQ(photoFolder(installed, data), data);

    // A folder the program cannot write (root writes everywhere).
    if (geteuid() != 0) {
        const QString readOnly = folder(root, u"copied"_qs);
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_EQ(photoFolder(readOnly, data), data);
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(PhotoFolder, TheUsersFolderIsMadeForTheUserAloneWhenFirstUsed)
{
    QTemporaryDir root;
    const QString data = root.filePath(u"home/.local/share/tessvik/"_qs);
    CountingDecoder decoder;
    RecordingWindow window;
    PhotoExport exporter(data, decoder, window);
    // Constructing the exporter must not touch the disk. Several levels are missing here, home
    // included, and the first export has to make them all.
    EXPECT_FALSE(QFileInfo::exists(data)) << "nothing is made before a photo is exported";

    exporter.exportPhoto(bytes(sampleBlock()), Id, Name);

    struct stat status = {};
    ASSERT_EQ(stat(QFile::encodeName(data).constData(), &status), 0);
    // For a folder the user alone needs the execute bit too, hence 0700 where the files have 0600.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(filesBelow(data), (QStringList{Id + Name + u".bmp"_qs, Id + Name + u".jpg"_qs, u"picture.wlt"_qs}));
    EXPECT_EQ(window.photo, data + Id + Name + u".bmp"_qs);
}

TEST(PhotoFolder, AFolderThatCannotBeMadeLeavesNoPhoto)
{
    QTemporaryDir root;
    const QString blocker = root.filePath(u"file"_qs);
    // An ordinary file in the middle of the path makes creating the folder fail for every user,
    // root included.
    writeFile(blocker, "not a folder");
    CountingDecoder decoder;
    RecordingWindow window;
    window.photo = u"earlier.bmp"_qs;
    PhotoExport exporter(blocker + u"/photos/"_qs, decoder, window);

    // The call has to return normally, as an exception would fail the test. With no folder there
    // is no block file, so the decoder must not be called either.
    exporter.exportPhoto(bytes(sampleBlock()), Id, Name);

    EXPECT_TRUE(window.photo.isEmpty());
    EXPECT_TRUE(decoder.paths.empty());
}

} // namespace photo_folder
