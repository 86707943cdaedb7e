// The Qt image-format plugin (imageformats/00-zirn.so): QImageReader, and through it
// Gwenview, qimgv and every Qt program, opens raw bit-plane pictures, decoded by the
// project's own picture module exactly as zirn-convert writes them.
//
// Which files it takes. Asked for its own format ("zirn", which the MIME type names), it
// reads any bytes as the viewer does: a short file is blank where it ends, bytes past
// 92,160 are ignored. It also holds the format "pic", which programs ask for a file named
// .pic (qimgv names the suffix; Qt takes the suffix of a file opened by its name): such a
// file is a picture unless its bytes begin with another format's signature. Qt gives a
// format's name to the first plugin that claims it, in the order of its plugin folders
// and of the files' names in each, and KDE's Softimage reader (kimg_pic.so) claims "pic"
// too, for any bytes; so this plugin's file is named to come first, and a Softimage
// picture, or a picture to write as "pic", is handed on to the plugin that would have had
// the name without us. That plugin is loaded by its file, as Qt loads it: asking Qt's
// reader from here would wait for the lock the reader holds while it asks us.
// By content alone it takes only a file of a picture's exact size whose first bytes begin
// like no image, the test zirn-convert makes. So each plugin keeps its own files, and a
// PNG named .pic stays a PNG.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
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

// How the plugin was asked: for its own format, for the name "pic", by content alone.
enum class Asked { own_format, by_name, by_content };

std::span<const std::uint8_t> as_bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

// Whether the device's bytes are ours to read, without moving its position.
bool reads(QIODevice* device, Asked asked) {
  if (device == nullptr || !device->isReadable()) return false;
  if (asked == Asked::own_format) return true;
  const QByteArray first = device->peek(static_cast<qint64>(picture::kSignatureBytes));
  if (asked == Asked::by_name) return !picture::is_other_image(as_bytes(first));
  if (device->isSequential() || device->size() != picture::kPictureBytes) return false;
  return !picture::could_be_image(as_bytes(first)) && !picture::is_other_image(as_bytes(first));
}

// A Softimage picture's first four bytes.
bool is_softimage(QIODevice* device) {
  return device->isReadable() && device->peek(4) == QByteArray("\x53\x80\xF6\x34", 4);
}

// The plugin Qt would have asked for "pic" without us (KDE's Softimage reader): the first
// other plugin whose keys hold the name, in the order Qt looks, or none.
QImageIOPlugin* find_next_pic_plugin() {
  for (const QString& folder : QCoreApplication::libraryPaths()) {
    const QDir dir(folder + QStringLiteral("/imageformats"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
      QPluginLoader loader(dir.absoluteFilePath(name));
      const QJsonObject meta = loader.metaData();
      if (meta.value(QStringLiteral("IID")).toString() !=
              QLatin1String(QImageIOHandlerFactoryInterface_iid) ||
          meta.value(QStringLiteral("className")).toString() == QLatin1String("PicturePlugin"))
        continue;
      const QJsonArray keys =
          meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
      if (!keys.contains(QStringLiteral("pic"))) continue;
      if (auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance())) return plugin;
    }
  }
  return nullptr;
}

QImageIOPlugin* next_pic_plugin() {
  static QImageIOPlugin* const plugin = find_next_pic_plugin();  // once, on first need
  return plugin;
}

// Whether a file asked by the name "pic" or by content is the next plugin's to read or
// write: a Softimage picture, or a device to write.
bool hands_on(QIODevice* device, const QByteArray& format) {
  if (device == nullptr || (format != "pic" && !format.isEmpty())) return false;
  if (!device->isReadable()) return format == "pic";
  return is_softimage(device);
}

class PictureHandler : public QImageIOHandler {
 public:
  explicit PictureHandler(Asked asked) : asked_(asked) {}

  bool canRead() const override {
    if (!reads(device(), asked_)) return false;
    setFormat("zirn");
    return true;
  }

  bool read(QImage* image) override {
    if (device() == nullptr) return false;
    // At most a picture's bytes are read, whatever the device holds.
    const QByteArray bytes = device()->read(static_cast<qint64>(picture::kPictureBytes));
    const std::span all = as_bytes(bytes);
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

Asked asked_for(const QByteArray& format) {
  if (format == "zirn") return Asked::own_format;
  return format == "pic" ? Asked::by_name : Asked::by_content;
}

}  // namespace

class PicturePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "zirn-qt.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (!format.isEmpty() && format != "zirn" && format != "pic") return {};  // not ours
    if (hands_on(device, format)) {
      QImageIOPlugin* next = next_pic_plugin();
      return next != nullptr ? next->capabilities(device, format) : Capabilities{};
    }
    // Without a device Qt asks what the format could do at all.
    if (device == nullptr) {
      if (format.isEmpty()) return {};
      Capabilities can = CanRead;
      if (format == "pic" && next_pic_plugin() != nullptr)
        can |= next_pic_plugin()->capabilities(nullptr, format) & CanWrite;
      return can;
    }
    return reads(device, asked_for(format)) ? CanRead : Capabilities{};
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    if (hands_on(device, format) && next_pic_plugin() != nullptr)
      return next_pic_plugin()->create(device, format);
    auto handler = std::make_unique<PictureHandler>(asked_for(format));
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("zirn") : format);
    return handler.release();  // Qt owns the handler it asked for
  }
};

#include "qt_plugin.moc"
