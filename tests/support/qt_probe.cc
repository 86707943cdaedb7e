// Opens a file as a Qt program does, through QImageReader with the plugins on
// QT_PLUGIN_PATH, and writes what it got: "WIDTH HEIGHT FORMAT\n", then the pixels as RGB
// rows. `file`: by the file alone, as Gwenview opens a file; `type TYPE`: in the format Qt
// names for a MIME type, as a program that knows the type opens it; `format FORMAT`: in
// the format given, as qimgv asks for the one its file's suffix names; `content`: by the
// bytes alone, as KIO's image thumbnailer (Dolphin's thumbnails) reads a file; `stream`:
// by the bytes alone from a sequential device (a socket's, a network reply's), which has
// all of the file's bytes at hand but no size of its own beyond them.
//   qt_probe file PATH | qt_probe type TYPE PATH | qt_probe format FORMAT PATH
//   qt_probe content PATH | qt_probe stream PATH
//   qt_probe write FORMAT PATH   writes a 40 x 30 test image (x * 6, y * 8, 100) in FORMAT
//   qt_probe writable FORMAT     prints "yes" or "no": whether Qt lists FORMAT among those
//                                it writes (QImageWriter::supportedImageFormats)
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdio>
#include <string>

namespace {

// A buffer that reads as a stream does: sequential, its size what it has at hand.
class Stream final : public QBuffer {
 public:
  using QBuffer::QBuffer;
  [[nodiscard]] bool isSequential() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "writable") {
    std::printf("%s\n", QImageWriter::supportedImageFormats().contains(argv[2]) ? "yes" : "no");
    return 0;
  }
  QFile file;
  QByteArray streamed;
  Stream stream(&streamed);
  if (mode == "write" && argc == 4) {
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) image.setPixel(x, y, qRgb(x * 6, y * 8, 100));
    QImageWriter writer(QString::fromLocal8Bit(argv[3]), argv[2]);
    if (writer.write(image)) return 0;
    std::fprintf(stderr, "%s\n", writer.errorString().toLocal8Bit().constData());
    return 1;
  }
  QImageReader reader;
  if (mode == "type" && argc == 4) {
    const QList<QByteArray> formats = QImageReader::imageFormatsForMimeType(argv[2]);
    if (formats.isEmpty()) {
      std::fprintf(stderr, "no format for %s\n", argv[2]);
      return 1;
    }
    reader.setFileName(QString::fromLocal8Bit(argv[3]));
    reader.setFormat(formats.first());
  } else if (mode == "format" && argc == 4) {
    reader.setFileName(QString::fromLocal8Bit(argv[3]));
    reader.setFormat(argv[2]);
  } else if (mode == "stream") {
    file.setFileName(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    streamed = file.readAll();
    stream.open(QIODevice::ReadOnly);
    reader.setDevice(&stream);
    reader.setDecideFormatFromContent(true);
  } else if (mode == "file" || mode == "content") {
    reader.setFileName(QString::fromLocal8Bit(argv[2]));
    reader.setDecideFormatFromContent(mode == "content");
  } else {
    return 2;
  }
  const QByteArray format = reader.format();  // before the read, which leaves the device at its end
  const QImage read = reader.read();
  if (read.isNull()) {
    std::fprintf(stderr, "%s\n", reader.errorString().toLocal8Bit().constData());
    return 1;
  }
  const QImage image = read.convertToFormat(QImage::Format_RGB888);
  std::printf("%d %d %s\n", image.width(), image.height(), format.constData());
  for (int y = 0; y < image.height(); ++y)
    std::fwrite(image.constScanLine(y), 1, static_cast<std::size_t>(image.width()) * 3, stdout);
  return 0;
}
