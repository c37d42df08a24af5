/*
 * Splits JPEG, PNG, WebP and TIFF bytes into segments, chunks or directory entries, takes raw EXIF
 * and XMP out of them, plus IPTC for JPEG and TIFF, and rebuilds a file around new blocks. Between
 * formats the EXIF travels as a bare TIFF-structured block; the JPEG writer puts its own header in
 * front. The readers leave an output as it was when the file has no such block. The writers build
 * the result in a separate array and assign it at the end, so the PNG, WebP and TIFF ones leave
 * the caller's bytes unchanged when they return false. The TIFF reader and writer classes also
 * pack a TIFF file's scattered directories into one compact block.
 */
#include "ImageTools/ImageMetadataBlocks.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <map>

// Finds and replaces the metadata blocks inside the small container formats:
// JPEG segments, PNG chunks, WebP chunks and TIFF directories.

namespace imagemeta {

// ---- byte helpers ----

quint16 be16(const QByteArray& b, qsizetype at)
{
    // No bounds check here: the caller makes sure that at + 1 lies inside the array. The casts
    // matter because char may be signed, and a byte such as 0xFF would then widen to -1 and fill
    // the upper bits.
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
quint32 be32(const QByteArray& b, qsizetype at)
{
    // Widened to quint32 before shifting, since a byte of 0x80 or more moved up 24 bits does not
    // fit a signed int. The caller guarantees four bytes from `at`.
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}
quint32 le32(const QByteArray& b, qsizetype at)
{
    // Lowest byte first: 1A 00 00 00 gives 26.
    return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8) | (quint32(quint8(b[at + 2])) << 16) |
           (quint32(quint8(b[at + 3])) << 24);
}
QByteArray putBe16(quint16 v)
{
    QByteArray out(2, '\0');
    qToBigEndian(v, out.data());
    return out;
}
QByteArray putBe32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}
QByteArray putLe32(quint32 v)
{
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

// ---- IPTC inside a Photoshop resource block ----

QByteArray iptcFromPhotoshop(const QByteArray& irb)
{
    qsizetype at = 0;
    // Twelve bytes is the smallest resource: signature 4, id 2, empty name with its pad 2, size 4.
    // Anything without the signature ends the walk.
    while (at + 12 <= irb.size() && irb.mid(at, 4) == "8BIM") {
        const quint16 id = be16(irb, at + 4);
        const int nameLength = quint8(irb[at + 6]);
        qsizetype p = at + 6 + 1 + nameLength;
        // The length byte and the name together take an even number of bytes: an empty name is 1
        // byte plus a pad, a name of 3 letters fills 4 and needs none.
        if ((1 + nameLength) % 2)
            ++p;
        if (p + 4 > irb.size())
            break;
        const quint32 size = be32(irb, p);
        p += 4;
        // The check above keeps p within the block, so the difference cannot be negative. A
        // resource that claims more than is left ends the search with no IPTC.
        if (size > quint32(irb.size() - p))
            break;
        if (id == 0x0404)
            return irb.mid(p, qsizetype(size));
        // The data is padded to even length too, but its size field leaves the pad out: size 5
        // moves on by 6.
        at = p + qsizetype(size) + (size % 2);
    }
    return {};
}

// Builds a single resource with an empty name, whose two zero bytes are the name length and its
// pad. The size field holds the true IPTC length; the pad for odd data comes after it and is not
// counted.
QByteArray photoshopWithIptc(const QByteArray& iptc)
{
    QByteArray out = "8BIM" + putBe16(0x0404) + QByteArray(2, '\0') + putBe32(quint32(iptc.size())) + iptc;
    if (iptc.size() % 2)
        out.append('\0');
    return out;
}

// ---- JPEG ----

struct JpegSegment {
    quint8 marker;
    qsizetype start;  // of the FF byte
    qsizetype length; // whole segment, marker included
    // What follows the marker and the two length bytes.
    QByteArray payload;
};

// The segments before the image data; empty when the bytes are not a JPEG.
QList<JpegSegment> jpegSegments(const QByteArray& b)
{
    QList<JpegSegment> out;
    if (b.size() < 4 || quint8(b[0]) != 0xFF || quint8(b[1]) != 0xD8)
        return out;
    qsizetype at = 2;
    while (at + 4 <= b.size()) {
        if (quint8(b[at]) != 0xFF)
            break;
        const quint8 marker = quint8(b[at + 1]);
        if (marker == 0xFF) {
            // Extra FF bytes may stand before a marker. Moving on by one makes the last of them
            // the start of the segment.
            ++at; // fill byte
            continue;
        }
        // Start of scan or end of image. Compressed data follows a scan header and cannot be
        // walked by segment lengths.
        if (marker == 0xDA || marker == 0xD9)
            break;
        const quint16 length = be16(b, at + 2);
        // The length field counts its own two bytes, so 2 means an empty payload and less is
        // malformed. A length of 16 gives a segment of 18 bytes with a payload of 14.
        if (length < 2 || at + 2 + length > b.size())
            break;
        out.append({marker, at, qsizetype(length) + 2, b.mid(at + 4, length - 2)});
        at += 2 + length;
    }
    return out;
}

// The first block of each kind wins. A Photoshop segment without IPTC leaves `iptc` empty, so a
// later one can still supply it. The comments argument is not touched.
void readJpeg(const QByteArray& b, ImageMetadata::Comments&, QByteArray& exif, QByteArray& xmp, QByteArray& iptc)
{
    for (const JpegSegment& s : jpegSegments(b)) {
        if (s.marker == 0xE1 && s.payload.startsWith(exifHeader) && exif.isEmpty())
            exif = s.payload.mid(6);
        else if (s.marker == 0xE1 && s.payload.startsWith(xmpJpegHeader) && xmp.isEmpty())
            xmp = s.payload.mid(xmpJpegHeader.size());
        else if (s.marker == 0xED && s.payload.startsWith(photoshopHeader) && iptc.isEmpty())
            iptc = iptcFromPhotoshop(s.payload.mid(photoshopHeader.size()));
    }
}

// Rebuilds the file as start marker, APP0 if it comes first, EXIF, XMP, IPTC, then the remaining
// bytes with the old blocks cut out. An empty block is not written, yet its old counterpart is
// still removed.
bool writeJpeg(QByteArray& b, const QByteArray& exif, const QByteArray& xmp, const QByteArray& iptc)
{
    const QList<JpegSegment> segments = jpegSegments(b);
    // An empty list alone is no failure: a JPEG may have no segment before its scan, and the
    // metadata then goes right after the start marker.
    if (segments.isEmpty() && !(b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8))
        return false;
    QByteArray out = b.left(2);
    qsizetype from = 2;
    // The encoder's own APP0 (JFIF) stays first; metadata follows it.
    if (!segments.isEmpty() && segments.first().marker == 0xE0) {
        out += b.mid(segments.first().start, segments.first().length);
        from = segments.first().start + segments.first().length;
    }
    bool fits = true;
    const auto segment = [&](quint8 marker, const QByteArray& payload) {
        // The 16-bit length includes itself, so a payload can have at most 65533 bytes. A larger
        // block is left out and turns the result false, while the others are still written.
        if (payload.size() + 2 > 0xFFFF) {
            fits = false;
            return;
        }
        out += char(0xFF);
        out += char(marker);
        out += putBe16(quint16(payload.size() + 2));
        out += payload;
    };
    if (!exif.isEmpty())
        segment(0xE1, exifHeader + exif);
    if (!xmp.isEmpty())
        segment(0xE1, xmpJpegHeader + xmp);
    if (!iptc.isEmpty())
        segment(0xED, photoshopHeader + photoshopWithIptc(iptc));
    // Whatever the encoder wrote of the same kinds is replaced.
    qsizetype copied = from;
    // Copies the stretches between replaced segments. With `from` at 20 and an old EXIF segment of
    // 100 bytes there, nothing is copied and `copied` moves to 120; the tail after the loop brings
    // the image data.
    for (const JpegSegment& s : segments) {
        if (s.start < from)
            continue;
        const bool replaced = (s.marker == 0xE1 && (s.payload.startsWith(exifHeader) || s.payload.startsWith(xmpJpegHeader))) ||
                              (s.marker == 0xED && s.payload.startsWith(photoshopHeader));
        if (!replaced)
            continue;
        out += b.mid(copied, s.start - copied);
        copied = s.start + s.length;
    }
    out += b.mid(copied);
    b = out;
    // False means that at least one block was left out; the bytes have been rebuilt with the rest
    // all the same.
    return fits;
}

// ---- PNG ----

quint32 crc32Of(const QByteArray& data)
{
    // Built once, on the first call. Entry n is the remainder of byte n after eight shifts, so the
    // loop below handles a whole byte per lookup.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; PNG also wants the result inverted at
    // the end.
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    // The checksum covers type and data but not the length field.
    return putBe32(quint32(data.size())) + type + data + putBe32(crc32Of(type + data));
}

struct PngChunk {
    QByteArray type;
    qsizetype start;
    // Whole chunk: the data plus 12 bytes for length, type and checksum.
    qsizetype length;
    QByteArray data;
};

QList<PngChunk> pngChunks(const QByteArray& b)
{
    QList<PngChunk> out;
    if (!b.startsWith(pngSignature))
        return out;
    qsizetype at = 8;
    while (at + 12 <= b.size()) {
        const quint32 size = be32(b, at);
        // The loop condition keeps the difference from going negative. A chunk that runs past the
        // end stops the walk, and the ones before it are kept. Checksums are not verified.
        if (size > quint32(b.size() - at - 12))
            break;
        out.append({b.mid(at + 4, 4), at, qsizetype(size) + 12, b.mid(at + 8, qsizetype(size))});
        at += qsizetype(size) + 12;
    }
    return out;
}

bool isXmpTextChunk(const PngChunk& c)
{
    // The length is given because the keyword's closing NUL is part of the match: 17 letters and
    // the NUL make 18. Without it a longer keyword with the same beginning would match.
    return c.type == "iTXt" && c.data.startsWith(QByteArray("XML:com.adobe.xmp\0", 18));
}

void readPng(const QByteArray& b, QByteArray& exif, QByteArray& xmp)
{
    for (const PngChunk& c : pngChunks(b)) {
        if (c.type == "eXIf" && exif.isEmpty()) {
            // The block handed on has to begin with its byte order mark, so a JPEG-style header in
            // front of it is removed.
            exif = c.data.startsWith(exifHeader) ? c.data.mid(6) : c.data;
        } else if (isXmpTextChunk(c) && xmp.isEmpty()) {
            // keyword, NUL, compression flag and method, language, NUL, translated keyword, NUL, text
            const QByteArray rest = c.data.mid(18);
            if (rest.size() < 2 || rest[0] != '\0')
                continue; // compressed XMP is not written by anyone we meet
            // The language starts at 2, after flag and method. When language and translated
            // keyword are both empty, their NULs are at 2 and 3 and the text starts at 4. If
            // either NUL is missing, no XMP is taken.
            const qsizetype language = rest.indexOf('\0', 2);
            const qsizetype translated = language < 0 ? -1 : rest.indexOf('\0', language + 1);
            if (translated >= 0)
                xmp = rest.mid(translated + 1);
        }
    }
}

bool writePng(QByteArray& b, const QByteArray& exif, const QByteArray& xmp)
{
    const QList<PngChunk> chunks = pngChunks(b);
    if (chunks.isEmpty())
        return false;
    QByteArray out = pngSignature;
    bool inserted = false;
    for (const PngChunk& c : chunks) {
        if (c.type == "eXIf" || isXmpTextChunk(c))
            continue;
        // The new chunks go in front of the first IDAT, because eXIf has to precede the image
        // data. `inserted` keeps later IDAT chunks from adding them again.
        if (!inserted && c.type == "IDAT") {
            if (!exif.isEmpty())
                out += pngChunk("eXIf", exif);
            // The 22 bytes are the keyword with its NUL (18), a zero flag for uncompressed text, a
            // zero method, and the NULs of an empty language and an empty translated keyword.
            if (!xmp.isEmpty())
                out += pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp);
            inserted = true;
        }
        out += b.mid(c.start, c.length);
    }
    // No image data was found, so nothing could be placed, and `b` has not been changed yet.
    if (!inserted)
        return false;
    b = out;
    return true;
}

// ---- WebP ----

struct RiffChunk {
    QByteArray fourcc;
    QByteArray data;
};

QList<RiffChunk> webpChunks(const QByteArray& b)
{
    QList<RiffChunk> out;
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WEBP")
        return out;
    qsizetype at = 12;
    while (at + 8 <= b.size()) {
        const quint32 size = le32(b, at + 4);
        if (size > quint32(b.size() - at - 8))
            break;
        out.append({b.mid(at, 4), b.mid(at + 8, qsizetype(size))});
        // Odd data is followed by a pad byte that the size does not count: size 5 moves on by 8 +
        // 5 + 1 = 14.
        at += 8 + qsizetype(size) + (size % 2);
    }
    return out;
}

void readWebp(const QByteArray& b, QByteArray& exif, QByteArray& xmp)
{
    for (const RiffChunk& c : webpChunks(b)) {
        if (c.fourcc == "EXIF" && exif.isEmpty())
            exif = c.data.startsWith(exifHeader) ? c.data.mid(6) : c.data;
        else if (c.fourcc == "XMP " && xmp.isEmpty())
            xmp = c.data;
    }
}

// The canvas of a simple (VP8 or VP8L) WebP, for the extended header.
bool webpCanvas(const RiffChunk& image, quint32& width, quint32& height, bool& alpha)
{
    const QByteArray& d = image.data;
    if (image.fourcc == "VP8L" && d.size() >= 5 && quint8(d[0]) == 0x2F) {
        // After the signature byte come 14 bits of width minus one, 14 bits of height minus one
        // and the alpha bit. Stored values of 799 and 599 mean 800 by 600.
        const quint32 bits = le32(d, 1);
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
        alpha = (bits >> 28) & 1;
        return true;
    }
    if (image.fourcc == "VP8 " && d.size() >= 10 && quint8(d[3]) == 0x9D && quint8(d[4]) == 0x01 &&
        quint8(d[5]) == 0x2A) {
        // The sizes follow a three-byte frame tag and a three-byte start code. The top two bits of
        // each 16-bit value are a scaling hint, so they are masked off.
        width = (quint32(quint8(d[6])) | (quint32(quint8(d[7])) << 8)) & 0x3FFF;
        height = (quint32(quint8(d[8])) | (quint32(quint8(d[9])) << 8)) & 0x3FFF;
        alpha = false;
        return true;
    }
    return false;
}

bool writeWebp(QByteArray& b, const QByteArray& exif, const QByteArray& xmp)
{
    QList<RiffChunk> chunks = webpChunks(b);
    chunks.removeIf([](const RiffChunk& c) { return c.fourcc == "EXIF" || c.fourcc == "XMP "; });
    // A file of metadata chunks alone has no image to put them beside.
    if (chunks.isEmpty())
        return false;
    // Metadata chunks need the extended header. A simple file gets one made from its image chunk;
    // when the first chunk is neither kind of image, the write fails.
    if (chunks.first().fourcc != "VP8X") {
        quint32 width = 0, height = 0;
        bool alpha = false;
        if (!webpCanvas(chunks.first(), width, height, alpha))
            return false;
        QByteArray header(10, '\0');
        header[0] = char(alpha ? 0x10 : 0);
        // Width and height are stored minus one as 24-bit little-endian numbers: 800 becomes 799,
        // or 1F 03 00.
        for (int i = 0; i < 3; ++i) {
            header[4 + i] = char(((width - 1) >> (8 * i)) & 0xFF);
            header[7 + i] = char(((height - 1) >> (8 * i)) & 0xFF);
        }
        chunks.prepend({"VP8X", header});
    }
    // Refers into the list, so it must not be used after the appends below, which may move the
    // elements.
    QByteArray& flags = chunks.first().data;
    if (flags.size() < 10)
        return false;
    // Clears the EXIF (0x08) and XMP (0x04) bits and sets them again for what is really written,
    // leaving the others alone. Alpha with EXIF only gives 0x10 | 0x08 = 0x18.
    flags[0] = char((quint8(flags[0]) & ~0x0C) | (exif.isEmpty() ? 0 : 0x08) | (xmp.isEmpty() ? 0 : 0x04));
    if (!exif.isEmpty())
        chunks.append({"EXIF", exif});
    if (!xmp.isEmpty())
        chunks.append({"XMP ", xmp});
    QByteArray body = "WEBP";
    for (const RiffChunk& c : chunks) {
        body += c.fourcc + putLe32(quint32(c.data.size())) + c.data;
        if (c.data.size() % 2)
            body += '\0';
    }
    // The outer size counts from "WEBP" on, pad bytes included, but not the 8 bytes of the tag and
    // the size itself.
    b = "RIFF" + putLe32(quint32(body.size())) + body;
    return true;
}

// ---- TIFF directories ----

struct TiffEntry {
    quint16 tag = 0;
    quint16 type = 0;
    // Number of values, not of bytes: two values of type 3 take 4 bytes.
    quint32 count = 0;
    QByteArray value; // raw, in the file's byte order
};

// Reads directories in either byte order. It holds a reference, so the array must outlive the
// reader and stay unchanged while it is used. Check isValid() before firstIfd(), which reads bytes
// 4 to 7 without a check of its own.
class TiffReader {
public:
    explicit TiffReader(const QByteArray& b) : m_b(b)
    {
        m_valid = b.size() >= 8 && ((b.startsWith("II") && quint8(b[2]) == 42 && b[3] == 0) ||
                                    (b.startsWith("MM") && b[2] == 0 && quint8(b[3]) == 42));
        m_big = b.startsWith("MM");
    }
    bool isValid() const { return m_valid; }
    bool bigEndian() const { return m_big; }
    quint16 u16(qsizetype at) const { return m_big ? be16(m_b, at) : quint16(quint8(m_b[at]) | (quint8(m_b[at + 1]) << 8)); }
    quint32 u32(qsizetype at) const { return m_big ? be32(m_b, at) : le32(m_b, at); }
    quint32 firstIfd() const { return u32(4); }

    // Bytes per value of a TIFF field type. 0 marks an unknown type, whose entry is then skipped
    // because its extent cannot be worked out.
    static int typeSize(quint16 type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }

    // The entries of the directory at `offset`; empty when it is out of bounds.
    QList<TiffEntry> entries(quint32 offset, quint32* next = nullptr) const
    {
        QList<TiffEntry> out;
        // Offsets below 8 would fall inside the header. This also makes 0 mean "no directory", so
        // a missing pointer gives an empty list. On this path `next` is not written, so callers
        // must initialise it.
        if (!m_valid || offset < 8 || qsizetype(offset) + 2 > m_b.size())
            return out;
        const quint16 count = u16(offset);
        // Room for the count, 12 bytes per entry and the offset of the next directory: 10 entries
        // need 2 + 120 + 4 = 126 bytes.
        if (qsizetype(offset) + 2 + qsizetype(count) * 12 + 4 > m_b.size())
            return out;
        for (quint16 i = 0; i < count; ++i) {
            const qsizetype at = qsizetype(offset) + 2 + qsizetype(i) * 12;
            TiffEntry e;
            e.tag = u16(at);
            e.type = u16(at + 2);
            e.count = u32(at + 4);
            const int size = typeSize(e.type);
            // Limits a value to 64 MiB. Dividing the limit instead of multiplying the count avoids
            // an overflow in the check.
            if (size == 0 || e.count > 0x4000000u / quint32(size))
                continue;
            const qsizetype bytes = qsizetype(e.count) * size;
            // Up to four bytes are stored in the entry itself, starting at its first byte in both
            // byte orders; longer values are reached through an offset. An entry pointing outside
            // the file is skipped and the others remain.
            if (bytes <= 4) {
                e.value = m_b.mid(at + 8, bytes);
            } else {
                const quint32 where = u32(at + 8);
                if (qsizetype(where) + bytes > m_b.size())
                    continue;
                e.value = m_b.mid(qsizetype(where), bytes);
            }
            out.append(e);
        }
        if (next)
            *next = u32(qsizetype(offset) + 2 + qsizetype(count) * 12);
        return out;
    }

    quint32 pointer(const TiffEntry& e) const
    {
        // Too short to be an offset; entries() turns the 0 into an empty list.
        if (e.value.size() < 4)
            return 0;
        return m_big ? be32(e.value, 0) : le32(e.value, 0);
    }

private:
    const QByteArray& m_b;
    bool m_valid = false;
    bool m_big = false;
};

// Adds directories at the end of the output in the chosen byte order. Offsets count from the start
// of that array, so it must already begin with the TIFF header.
class TiffWriter {
public:
    explicit TiffWriter(QByteArray& out, bool big) : m_out(out), m_big(big) {}

    QByteArray u16(quint16 v) const
    {
        QByteArray b(2, '\0');
        m_big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }
    QByteArray u32(quint32 v) const
    {
        QByteArray b(4, '\0');
        m_big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    }

    // Appends a directory (entries sorted by tag) and its out-of-line
    // values; returns its offset.
    quint32 append(QList<TiffEntry> entries, quint32 next = 0)
    {
        // TIFF requires ascending tags. Directories must also start at an even offset, hence the
        // pad that may follow.
        std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        if (m_out.size() % 2)
            m_out.append('\0');
        const quint32 start = quint32(m_out.size());
        // Long values come right after the directory: with three entries at offset 8 they start at
        // 8 + 2 + 36 + 4 = 50. The pads after odd values keep the following offsets even.
        qsizetype valueAt = qsizetype(start) + 2 + entries.size() * 12 + 4;
        QByteArray directory = u16(quint16(entries.size()));
        QByteArray values;
        for (const TiffEntry& e : entries) {
            directory += u16(e.tag) + u16(e.type) + u32(e.count);
            if (e.value.size() <= 4) {
                directory += e.value + QByteArray(4 - e.value.size(), '\0');
            } else {
                directory += u32(quint32(valueAt + values.size()));
                values += e.value;
                if (values.size() % 2)
                    values.append('\0');
            }
        }
        directory += u32(next);
        m_out += directory + values;
        return start;
    }

    // Type 4 with a count of 1 is a single 32-bit offset, which fits inside the entry.
    TiffEntry pointerEntry(quint16 tag, quint32 offset) const { return {tag, 4, 1, u32(offset)}; }

private:
    QByteArray& m_out;
    bool m_big;
};

// The directories without the pointer entries that linked them. Those offsets hold only in the
// source, so they are made anew on writing.
struct TiffMetadata {
    QList<TiffEntry> ifd0, exif, gps, interop;
};

// The metadata directories of a TIFF-structured block.
TiffMetadata tiffMetadata(const TiffReader& r, quint32 ifd0)
{
    TiffMetadata m;
    for (const TiffEntry& e : r.entries(ifd0)) {
        if (e.tag == exifPointerTag) {
            for (const TiffEntry& x : r.entries(r.pointer(e))) {
                if (x.tag == interopPointerTag)
                    m.interop = r.entries(r.pointer(x));
                else
                    m.exif.append(x);
            }
        } else if (e.tag == gpsPointerTag) {
            m.gps = r.entries(r.pointer(e));
        } else {
            m.ifd0.append(e);
        }
    }
    return m;
}

// Writes the EXIF (with its interoperability directory) and GPS directories
// and points the first directory at them.
void appendSubDirectories(TiffWriter& w, const TiffMetadata& m, QList<TiffEntry>& ifd0)
{
    // Innermost first, since a pointer entry needs the offset at which its directory was just
    // written. Empty directories get neither bytes nor a pointer.
    QList<TiffEntry> exif = m.exif;
    if (!m.interop.isEmpty())
        exif.append(w.pointerEntry(interopPointerTag, w.append(m.interop)));
    if (!exif.isEmpty())
        ifd0.append(w.pointerEntry(exifPointerTag, w.append(exif)));
    if (!m.gps.isEmpty())
        ifd0.append(w.pointerEntry(gpsPointerTag, w.append(m.gps)));
}

// Writes the metadata directories into a compact TIFF-structured block.
QByteArray tiffBlock(const TiffMetadata& m, bool big)
{
    // The last four zero bytes hold the place of the first directory's offset, known only after
    // the subdirectories are written. With a single short entry and no subdirectories it becomes 8
    // and the block has 26 bytes.
    QByteArray out = big ? QByteArray("MM\0*\0\0\0\0", 8) : QByteArray("II*\0\0\0\0\0", 8);
    TiffWriter w(out, big);
    QList<TiffEntry> ifd0 = m.ifd0;
    appendSubDirectories(w, m, ifd0);
    const quint32 first = w.append(ifd0);
    const QByteArray offset = w.u32(first);
    out.replace(4, 4, offset);
    return out;
}

void readTiff(const QByteArray& b, QByteArray& exif, QByteArray& xmp, QByteArray& iptc)
{
    const TiffReader r(b);
    if (!r.isValid())
        return;
    TiffMetadata m = tiffMetadata(r, r.firstIfd());
    QList<TiffEntry> kept;
    // XMP and IPTC are handed out separately. Tags about the pixel layout are dropped, as their
    // offsets and sizes describe this file's image data, which the block does not carry.
    for (const TiffEntry& e : m.ifd0) {
        if (e.tag == xmpTiffTag)
            xmp = e.value;
        else if (e.tag == iptcTiffTag)
            iptc = e.value;
        else if (!isPixelTag(ExifDirectory::primary, e.tag) && e.tag != 34377) // Photoshop resources
            kept.append(e);
    }
    m.ifd0 = kept;
    if (!m.ifd0.isEmpty() || !m.exif.isEmpty() || !m.gps.isEmpty())
        exif = tiffBlock(m, r.bigEndian());
}

// Adds the metadata to a TIFF the encoder wrote: a new first directory with
// the encoder's entries, the descriptive ones of the metadata and pointers to
// its EXIF and GPS directories, appended after the image data.
bool writeTiff(QByteArray& b, const QByteArray& exifBlock, const QByteArray& xmp, const QByteArray& iptc)
{
    // Reads `b` by reference, so `b` may change only at the very end; the work is done on a copy.
    const TiffReader target(b);
    if (!target.isValid())
        return false;
    // Keeps the link to the second directory, so further pages stay reachable from the new first
    // one.
    quint32 next = 0;
    QList<TiffEntry> ifd0 = target.entries(target.firstIfd(), &next);
    if (ifd0.isEmpty())
        return false;
    // Both helpers look at the list as it stands at the call, so a tag added from the metadata
    // also counts as present.
    const auto has = [&ifd0](quint16 tag) {
        return std::any_of(ifd0.begin(), ifd0.end(), [tag](const TiffEntry& e) { return e.tag == tag; });
    };
    const auto drop = [&ifd0](quint16 tag) { ifd0.removeIf([tag](const TiffEntry& e) { return e.tag == tag; }); };
    for (quint16 tag : {quint16(xmpTiffTag), quint16(iptcTiffTag), quint16(exifPointerTag), quint16(gpsPointerTag)})
        drop(tag);

    // The EXIF in the target's byte order, so its values copy over unchanged.
    QByteArray ordered = exifBlock;
    if (!ordered.isEmpty()) {
        const ExifModuleTable* module = exifModule();
        if (auto reordered = module ? module->inByteOrder(exifBlock, target.bigEndian()) : std::nullopt)
            ordered = *reordered;
    }
    const TiffReader source(ordered);
    TiffMetadata m;
    // Without the module, or when it returns nothing, the block stays in its own order and is used
    // only if that already matches. Otherwise its values would be misread in the target, so no
    // EXIF is written; XMP and IPTC still are.
    if (source.isValid() && source.bigEndian() == target.bigEndian())
        m = tiffMetadata(source, source.firstIfd());

    QByteArray out = b;
    TiffWriter w(out, target.bigEndian());
    // The encoder always writes an upright orientation; the metadata's own
    // (already reset when the pixels were turned) is the one that holds.
    for (const TiffEntry& e : m.ifd0) {
        if (e.tag == quint16(orientationTag))
            drop(e.tag);
        // The encoder's own entry wins over the metadata's, and layout tags never come across, so
        // the image stays readable.
        if (!has(e.tag) && !isPixelTag(ExifDirectory::primary, e.tag))
            ifd0.append(e);
    }
    if (!xmp.isEmpty())
        ifd0.append({quint16(xmpTiffTag), 1, quint32(xmp.size()), xmp});
    if (!iptc.isEmpty()) {
        // Stored as 32-bit units, so the length must be a multiple of four: 10 bytes are padded to
        // 12 and the count is 3.
        QByteArray padded = iptc;
        while (padded.size() % 4)
            padded.append('\0');
        ifd0.append({quint16(iptcTiffTag), 4, quint32(padded.size() / 4), padded});
    }
    appendSubDirectories(w, m, ifd0);
    const quint32 first = w.append(ifd0, next);
    // Only the header's offset changes in the encoder's bytes. The image data stays where it was,
    // so the strip or tile offsets copied into the new directory still hold; the old first
    // directory is left behind unreferenced.
    out.replace(4, 4, w.u32(first));
    b = out;
    return true;
}

} // namespace imagemeta
