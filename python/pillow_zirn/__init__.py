"""Raw bit-plane pictures in Pillow: ``import pillow_zirn`` and Image.open reads them,
Image.save writes them.

A picture is three planes of 480 rows x 64 bytes (92,160 bytes), plane 0 first, top row
first; a byte holds 8 pixels, the leftmost in bit 7, so a picture is 512 x 480 pixels. A
pixel's colour number takes bit k from plane k: bit 0 drives blue, bit 1 red, bit 2
green, each channel fully on or off. It opens as mode "P" with those eight colours as its
palette, index = colour number.

A picture has no signature. This format is registered after every format Pillow has, so
it is tried last, and it takes a file only when it is exactly 92,160 bytes long and does
not begin with another format's signature (is_other_image: as zirn's desktop loaders
check). Files and file objects (io.BytesIO) alike.

Saving: an image of 512 x 480 pixels all in the eight colours (any mode) is written as it
is, here. Any other image is fitted and dithered by zirn-convert itself (the program of
the same installation, else the one on PATH), given the image as a PNG on its standard
input: so the picture is zirn-convert's own of those pixels, with its defaults (contain,
diffusion) or the `fit` and `dither` given to save (im.save("x.pic", fit="cover",
dither="ordered")). Pure Python; numpy, when there, makes a decode take a tenth of a
millisecond (each byte's 8 pixels looked up as one word, tables made by unpackbits).
"""

import io
import os
import shutil
import subprocess

from PIL import Image, ImageFile, ImagePalette

try:
    import numpy
except ImportError:  # the pure Python ways below
    numpy = None

__all__ = ["PictureImageFile", "decode", "encode", "is_other_image", "FORMAT"]

FORMAT = "ZIRN"
PLANES, ROWS, ROW_BYTES = 3, 480, 64
WIDTH, HEIGHT = ROW_BYTES * 8, ROWS
PLANE_BYTES = ROWS * ROW_BYTES
PICTURE_BYTES = PLANES * PLANE_BYTES  # 92,160
SIGNATURE_BYTES = 140

# The eight colours by colour number, R G B each.
PALETTE = bytes(
    channel
    for colour in range(8)
    for channel in (255 if colour & 2 else 0, 255 if colour & 4 else 0, 255 if colour & 1 else 0)
)


def _markup_start(head, encoding):
    """The first ASCII characters of `head` read as UTF-8 or UTF-16 (after a byte-order
    mark, if any); a unit beyond ASCII ends them."""
    if encoding == "bytes":
        i, unit = (3 if head.startswith(b"\xef\xbb\xbf") else 0), 1
    else:
        mark = b"\xff\xfe" if encoding == "little" else b"\xfe\xff"
        i, unit = (2 if head.startswith(mark) else 0), 2
    text = []
    while i + unit <= len(head):
        if unit == 1:
            low, high = head[i], 0
        elif encoding == "big":
            high, low = head[i], head[i + 1]
        else:
            low, high = head[i], head[i + 1]
        if high != 0 or low == 0 or low >= 0x80:
            break
        text.append(chr(low))
        i += unit
    return "".join(text).lstrip(" \t\r\n").lower()


_OTHER_STARTS = (
    b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff", b"GIF87a", b"GIF89a", b"II*\0", b"MM\0*",
    b"II+\0", b"MM\0+", b"\0\0\0\x0cJXL ", b"\0\0\0\x0cjP  ", b"\x53\x80\xf6\x34",
    b"#?RADIANCE", b"#?RGBE", b"\x76\x2f\x31\x01", b"8BPS", b"qoif", b"gimp xcf", b"%PDF-",
    b"%!PS", b"\x1f\x8b\x08",
)


def is_other_image(head):
    """Whether bytes that begin so are surely another format's image: a signature of four
    bytes or more (three for JPEG and gzip), or XML such as SVG in UTF-8 or UTF-16. The
    same test as zirn's picture/signature.cc (is_other_image), over the first 140 bytes."""
    head = bytes(head[:SIGNATURE_BYTES])
    if head.startswith(_OTHER_STARTS):
        return True
    if (head[:4] == b"RIFF" and head[8:12] == b"WEBP") or head[4:8] == b"ftyp":
        return True
    for encoding in ("bytes", "little", "big"):
        if _markup_start(head, encoding).startswith(("<?xml", "<svg", "<!--", "<!doctype")):
            return True
    return False


def _plane_tables():
    # For plane k, each byte's 8 pixels (leftmost first) holding bit k or nothing.
    return [
        [bytes(((b >> (7 - i)) & 1) << k for i in range(8)) for b in range(256)]
        for k in range(PLANES)
    ]


_TABLES = None
_WORDS = None


def _word_tables():
    # For plane k, byte b's 8 pixels (bit 7 leftmost: unpackbits' order) holding bit k or
    # nothing, as one 64-bit word.
    global _WORDS
    if _WORDS is None:
        bits = numpy.unpackbits(numpy.arange(256, dtype=numpy.uint8)[:, None], axis=1)
        _WORDS = [numpy.ascontiguousarray(bits << k).view(numpy.uint64).reshape(256)
                  for k in range(PLANES)]
    return _WORDS


def decode(data):
    """The 512 x 480 colour numbers (one byte a pixel, row-major) of a picture file's
    bytes: bytes past 92,160 ignored, missing ones zero."""
    data = bytes(data[:PICTURE_BYTES]).ljust(PICTURE_BYTES, b"\0")
    if numpy is not None:
        planes = numpy.frombuffer(data, dtype=numpy.uint8).reshape(PLANES, PLANE_BYTES)
        words = _word_tables()
        # Each byte's 8 pixels as one word of 8 pixel bytes, read and written in memory
        # order (whatever the machine's byte order): the three planes' words OR together.
        return (words[0][planes[0]] | words[1][planes[1]] | words[2][planes[2]]).tobytes()
    global _TABLES
    if _TABLES is None:
        _TABLES = _plane_tables()
    # Each plane's share as one big number; no pixel's bits reach the next, so the three
    # OR together into the colour numbers.
    colours = 0
    for k in range(PLANES):
        plane = data[k * PLANE_BYTES:(k + 1) * PLANE_BYTES]
        colours |= int.from_bytes(b"".join(map(_TABLES[k].__getitem__, plane)), "big")
    return colours.to_bytes(WIDTH * HEIGHT, "big")


def encode(colours):
    """The 92,160 bytes of 512 x 480 colour numbers (one byte a pixel, bits 0-2 used)."""
    colours = bytes(colours)
    if len(colours) != WIDTH * HEIGHT:
        raise ValueError("a picture has %d pixels, not %d" % (WIDTH * HEIGHT, len(colours)))
    if numpy is not None:
        pixels = numpy.frombuffer(colours, dtype=numpy.uint8).reshape(ROWS, WIDTH)
        planes = [numpy.packbits((pixels >> k) & 1, axis=1) for k in range(PLANES)]
        return b"".join(p.tobytes() for p in planes)
    out = bytearray(PICTURE_BYTES)
    for k in range(PLANES):
        for byte in range(PLANE_BYTES):
            value = 0
            for pixel in colours[byte * 8:byte * 8 + 8]:
                value = (value << 1) | ((pixel >> k) & 1)
            out[k * PLANE_BYTES + byte] = value
    return bytes(out)


def _size_of(fp):
    here = fp.tell()
    fp.seek(0, os.SEEK_END)
    size = fp.tell()
    fp.seek(here)
    return size


class PictureImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "zirn raw bit-plane picture"

    def _open(self):
        start = self.fp.tell()
        if _size_of(self.fp) - start != PICTURE_BYTES:
            raise SyntaxError("not a raw picture: a picture is 92160 bytes long")
        if is_other_image(self.fp.read(SIGNATURE_BYTES)):
            raise SyntaxError("not a raw picture: it begins as another image format does")
        self.fp.seek(start)
        self.mode = "P"
        self._size = (WIDTH, HEIGHT)
        self.palette = ImagePalette.raw("RGB", PALETTE)
        self.tile = [(FORMAT, (0, 0, WIDTH, HEIGHT), start, None)]


class _PictureDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read(PICTURE_BYTES)
        self.set_as_raw(decode(data), "P")
        return -1, 0


def _eight_colours(im):
    """The colour numbers of an image of the picture's size whose every pixel is one of the
    eight colours (fully opaque); None for any other."""
    if im.size != (WIDTH, HEIGHT):
        return None
    if im.mode in ("RGBA", "LA", "PA") or (im.mode == "P" and "transparency" in im.info):
        alpha = im.convert("RGBA").getchannel("A")
        if alpha.getextrema() != (255, 255):
            return None
    rgb = im.convert("RGB") if im.mode in ("1", "L", "P", "RGB", "RGBA", "LA", "PA") else None
    if rgb is None:
        return None
    data = rgb.tobytes()
    if numpy is not None:
        pixels = numpy.frombuffer(data, dtype=numpy.uint8).reshape(-1, 3)
        if not numpy.isin(pixels, (0, 255)).all():
            return None
        on = (pixels == 255).astype(numpy.uint8)
        return (on[:, 2] | (on[:, 0] << 1) | (on[:, 1] << 2)).tobytes()
    if data.translate(None, b"\x00\xff"):
        return None
    return bytes(
        (data[i + 2] & 1) | ((data[i] & 1) << 1) | ((data[i + 1] & 1) << 2)
        for i in range(0, len(data), 3)
    )


def _converter():
    """zirn-convert of the installation this module is part of (PREFIX/bin beside
    PREFIX/lib/python3/dist-packages/pillow_zirn), else the one on PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    # Only where this module is installed so: from a source tree (python/pillow_zirn) the
    # same steps up would reach whatever bin/ lies above it, the system's among them.
    lib, packages = os.path.split(os.path.dirname(here))
    if packages in ("dist-packages", "site-packages") and os.path.basename(lib) == "python3":
        prefix = os.path.dirname(os.path.dirname(lib))
        own = os.path.join(prefix, "bin", "zirn-convert")
        if os.access(own, os.X_OK):
            return own
    return shutil.which("zirn-convert")


def _save(im, fp, filename):
    fit = im.encoderinfo.get("fit", "contain")
    dither = im.encoderinfo.get("dither", "diffusion")
    colours = _eight_colours(im)
    if colours is not None:  # the eight colours come through any fit and dither exactly
        fp.write(encode(colours))
        return
    converter = _converter()
    if converter is None:
        raise OSError("cannot write a picture of this image without zirn-convert, which fits "
                      "and dithers it: it is not installed")
    png = io.BytesIO()
    keep = {k: im.info[k] for k in ("icc_profile", "exif") if k in im.info}
    source = im if im.mode in ("1", "L", "LA", "P", "RGB", "RGBA", "I;16") else im.convert("RGBA")
    source.save(png, "PNG", compress_level=1, **keep)
    done = subprocess.run(
        [converter, "-q", "--fit", str(fit), "--dither", str(dither), "--to", "pic", "-", "-"],
        input=png.getvalue(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0 or len(done.stdout) != PICTURE_BYTES:
        message = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise OSError(message[0] if message else "zirn-convert made no picture")
    fp.write(done.stdout)


def _register():
    # Every format of Pillow's first, so that this one, which has no signature, is tried
    # after all of them.
    Image.init()
    Image.register_open(FORMAT, PictureImageFile)
    Image.register_decoder(FORMAT, _PictureDecoder)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".pic")
    Image.register_mime(FORMAT, "image/x-zirn-picture")


_register()
