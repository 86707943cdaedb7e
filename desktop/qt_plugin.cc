// The Qt image-format plugin (imageformats/zirn.so): QImageReader, and
// through it Gwenview and every Qt program, opens raw bit-plane pictures, decoded by the
// project's own picture module exactly as zirn-convert writes them.
//
// Which files it takes. Asked for its own format ("zirn", which the MIME type names), it
// reads any bytes as the viewer does: a short file is blank where it ends, bytes past
// 92,160 are ignored. Qt asks it about a file named .pic only by content, after the
// plugin that has the name (KDE's Softimage reader) has refused the file. By content it
// takes only a file of a picture's exact size whose first bytes begin like no image, the
// test zirn-convert makes. So each plugin keeps its own files, and a PNG named .pic stays
// a PNG. (Qt cannot be asked from here what else it would read: it holds its lock.)
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "picture/format.h"
#include "picture/signature.h"

namespace {

enum class Asked { ours, by_content };

// Whether the device's bytes are ours to read, without moving its position.
bool takes(QIODevice* device, Asked asked) {
  if (device == nullptr || !device->isReadable()) return false;
  if (asked == Asked::ours) return true;
  if (device->isSequential() || device->size() != picture::kPictureBytes) return false;
  const QByteArray first = device->peek(static_cast<qint64>(picture::kSignatureBytes));
  const std::span head(reinterpret_cast<const std::uint8_t*>(first.constData()),
                       static_cast<std::size_t>(first.size()));
  return !picture::could_be_image(head) && !picture::is_other_image(head);
}

Asked asked_for(const QByteArray& format) {
  return format == "zirn" ? Asked::ours : Asked::by_content;
}

class PictureHandler : public QImageIOHandler {
 public:
  explicit PictureHandler(Asked asked) : asked_(asked) {}

  bool canRead() const override {
    if (!takes(device(), asked_)) return false;
    setFormat("zirn");
    return true;
  }

  bool read(QImage* image) override {
    if (device() == nullptr) return false;
    // At most a picture's bytes are read, whatever the device holds.
    const QByteArray bytes = device()->read(static_cast<qint64>(picture::kPictureBytes));
    const std::span all(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()));
    // Asked by a file's type, which goes by its name: another format's file named .pic is
    // refused, never shown as a picture.
    if (picture::is_other_image(all)) return false;
    const picture::Frame frame = picture::decode_picture(all);
    QImage decoded(frame.width, frame.height, QImage::Format_Indexed8);
    if (decoded.isNull()) return false;  // no memory for it
    QVector<QRgb> colours;
    for (int c = 0; c < picture::kColourCount; ++c) {
      const picture::Rgb rgb = picture::colour_rgb(static_cast<std::uint8_t>(c));
      colours.push_back(qRgb(rgb.r, rgb.g, rgb.b));
    }
    decoded.setColorTable(colours);
    for (int y = 0; y < frame.height; ++y)
      std::copy_n(frame.row(y), frame.width, decoded.scanLine(y));
    *image = std::move(decoded);
    return true;
  }

  // The size before the pixels, so that a thumbnailer can plan.
  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageFormat;
  }
  QVariant option(ImageOption option) const override {
    if (option == Size) return QSize(picture::kWidth, picture::kHeight);
    if (option == ImageFormat) return QImage::Format_Indexed8;
    return {};
  }

 private:
  Asked asked_;
};

}  // namespace

class PicturePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "zirn-qt.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (!format.isEmpty() && format != "zirn") return {};  // another format's name
    const Asked asked = asked_for(format);
    // Without a device Qt asks what the format could do at all.
    if (device == nullptr) return asked == Asked::by_content ? Capabilities{} : CanRead;
    return takes(device, asked) ? CanRead : Capabilities{};
  }
  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto handler = std::make_unique<PictureHandler>(asked_for(format));
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("zirn") : format);
    return handler.release();  // Qt owns the handler it asked for
  }
};

#include "qt_plugin.moc"
