"""The Pillow plugin (python/pillow_zirn) with Debian's /usr/bin/python3 and python3-pil,
as a script uses it: pictures open pixel for pixel (judged by zirn-convert's own PNG of
them), from files and io.BytesIO; other formats' files of a picture's size stay theirs;
saved pictures are zirn-convert's very bytes; the signature test agrees with the
converter's. Run by ctest (tests/tools/vips_pillow.cmake): the module from the source
tree on PYTHONPATH, the built zirn-convert first on PATH.

  /usr/bin/python3 tests/tools/pillow_test.py [TestCase...]
"""

import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, UnidentifiedImageError

import pillow_zirn

PICTURE_BYTES = 92160
SAMPLES = os.environ.get("ZIRN_SAMPLES", "")


def pattern(seed, size=PICTURE_BYTES):
    return bytes((i * 7 + i // 64 + seed) & 0xFF for i in range(size))


def random_picture(seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(PICTURE_BYTES))


class Folder(unittest.TestCase):
    """A folder of the test's own, and a HOME of its own for the programs it starts."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zirn-pillow-")
        self.dir = self._dir.name
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                        XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share")
        self._old_env = dict(os.environ)
        os.environ.update(self.env)

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self._old_env)
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def convert(self, *args):
        done = subprocess.run(["zirn-convert", "-q", *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def converted(self, source, *options):
        """zirn-convert's picture of a file."""
        self.convert(*options, source, self.path("convert.pic"))
        with open(self.path("convert.pic"), "rb") as f:
            return f.read()


class Opening(Folder):
    def pictures(self):
        cases = [("pattern.pic", pattern(3)), ("random.raw", random_picture(1)),
                 ("zero", bytes(PICTURE_BYTES)), ("ones.pic", b"\xff" * PICTURE_BYTES)]
        if SAMPLES:
            for name in ("testcard.pic", "gradient.pic", "bitorder.pic"):
                with open(os.path.join(SAMPLES, name), "rb") as f:
                    cases.append((name, f.read()))
        return cases

    def test_pictures_open_pixel_for_pixel_with_the_eight_colours(self):
        for name, data in self.pictures():
            path = self.write(name, data)
            self.convert(path, self.path("expected.png"))
            expected = Image.open(self.path("expected.png")).convert("RGB").tobytes()
            for source in (path, io.BytesIO(data)):
                with Image.open(source) as im:
                    self.assertEqual(im.format, "ZIRN", name)
                    self.assertEqual(im.mode, "P", name)
                    self.assertEqual(im.size, (512, 480), name)
                    self.assertEqual(im.getpalette()[:24], [
                        0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 0, 255,
                        0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 255, 255], name)
                    self.assertLessEqual(max(im.getdata()), 7, name)
                    self.assertTrue(im.convert("RGB").tobytes() == expected, name)

    def test_only_files_of_a_pictures_size_without_another_signature(self):
        pcx = io.BytesIO()
        Image.new("RGB", (64, 48), (10, 200, 30)).save(pcx, "PCX")
        pcx_sized = pcx.getvalue().ljust(PICTURE_BYTES, b"\0")
        svg = (b'<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>'
               .ljust(PICTURE_BYTES, b" "))
        png_signature = b"\x89PNG\r\n\x1a\n".ljust(PICTURE_BYTES, b"\0")
        heif_like = (b"\0\0\0\x18ftypheic").ljust(PICTURE_BYTES, b"\0")
        cases = [  # bytes, the format Image.open gives (None: it opens none)
            (bytes(PICTURE_BYTES), "ZIRN"),
            (bytes(PICTURE_BYTES + 1), None),
            (bytes(PICTURE_BYTES - 1), None),
            (pcx_sized, "PCX"),
            (svg, None),
            (png_signature, None),
            (heif_like, None),
        ]
        for data, expected in cases:
            for source in (self.write("case.pic", data), io.BytesIO(data)):
                try:
                    with Image.open(source) as im:
                        got = im.format
                except (UnidentifiedImageError, OSError, SyntaxError):
                    got = None
                self.assertEqual(got, expected, data[:16])

    def test_the_signature_test_is_the_converters(self):
        # The converter's thumbnails of files named .pic refuse exactly the bytes that are
        # surely another format's (picture::is_other_image): the same answer, case by case.
        heads = [b"\x89PNG\r\n\x1a\n", b"\x89PNG\r\n", b"\xff\xd8\xff", b"\xff\xd8", b"GIF89a",
                 b"GIF8", b"II*\0", b"MM\0*", b"RIFF\0\0\0\0WEBP", b"RIFF\0\0\0\0WAVE",
                 b"\0\0\0\x18ftypavif", b"%PDF-1.4", b"%PDF", b"%!PS", b"\x1f\x8b\x08",
                 b"\x1f\x8b", b"8BPS", b"qoif", b"gimp xcf", b"#?RADIANCE", b"#?RGBE",
                 b"\x53\x80\xf6\x34", b"\x76\x2f\x31\x01", b"\0\0\0\x0cJXL ",
                 b"\0\0\0\x0cjP  ", b"<svg", b"  \r\n<?xml version", b"<!-- x -->",
                 b"<!DOCTYPE svg", b"\xef\xbb\xbf<svg", b"<", b"<html", b"\x0a\x05",
                 "<svg".encode("utf-16-le"), "\ufeff<?xml".encode("utf-16-be"),
                 "  <!doctype".encode("utf-16-le"), b"P6 512 480", b"BM"]
        rng = random.Random(7)
        heads += [bytes(rng.getrandbits(8) for _ in range(16)) for _ in range(8)]
        for head in heads:
            path = self.write("head.pic", head.ljust(PICTURE_BYTES, b"\0"))
            done = subprocess.run(["zirn-convert", "-q", "--thumbnail", "64", path,
                                   self.path("thumb.png")], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            self.assertEqual(pillow_zirn.is_other_image(head.ljust(PICTURE_BYTES, b"\0")),
                             done.returncode != 0, (head, done.stderr))

    def test_pure_python_decodes_and_encodes_as_numpy_does(self):
        import numpy
        pictures = [random_picture(seed) for seed in range(4)] + [pattern(9, 1000)]
        with_numpy = [pillow_zirn.decode(p) for p in pictures]
        encoded = [pillow_zirn.encode(c) for c in with_numpy]
        try:
            pillow_zirn.numpy = None
            self.assertEqual([pillow_zirn.decode(p) for p in pictures], with_numpy)
            self.assertEqual([pillow_zirn.encode(c) for c in with_numpy], encoded)
        finally:
            pillow_zirn.numpy = numpy
        self.assertEqual(encoded[:4], pictures[:4])
        self.assertEqual(encoded[4], pattern(9, 1000).ljust(PICTURE_BYTES, b"\0"))


class Saving(Folder):
    def images(self):
        rng = random.Random(3)
        photo = Image.frombytes("RGB", (300, 200), bytes(rng.getrandbits(8) for _ in range(180000)))
        photo = photo.resize((700, 450))
        wavy = Image.linear_gradient("L").resize((400, 600)).convert("RGB")
        alpha = photo.convert("RGBA")
        alpha.putalpha(Image.linear_gradient("L").resize(alpha.size))
        grey = Image.radial_gradient("L").resize((512, 480))
        palette = photo.convert("P", palette=Image.ADAPTIVE, colors=40)
        return {"photo.png": photo, "wavy.png": wavy, "alpha.png": alpha, "grey.png": grey,
                "palette.png": palette}

    def test_saved_pictures_are_the_converters_own(self):
        for name, im in self.images().items():
            path = self.path(name)
            im.save(path)
            with Image.open(path) as opened:
                for options in ({}, {"fit": "cover", "dither": "ordered"},
                                {"fit": "stretch", "dither": "none"}):
                    out = io.BytesIO()
                    opened.save(out, "ZIRN", **options)
                    flags = [f for k, v in options.items() for f in ("--" + k, v)]
                    self.assertTrue(out.getvalue() == self.converted(path, *flags),
                                    (name, options))
            # By the suffix, to a file.
            Image.open(path).save(self.path("saved.pic"))
            with open(self.path("saved.pic"), "rb") as f:
                self.assertTrue(f.read() == self.converted(path), name)

    def test_pictures_and_images_in_the_eight_colours_come_back_as_they_were(self):
        for data in (random_picture(5), pattern(2), bytes(PICTURE_BYTES)):
            with Image.open(io.BytesIO(data)) as im:
                for mode in ("P", "RGB", "RGBA"):
                    out = io.BytesIO()
                    im.convert(mode).save(out, "ZIRN")
                    self.assertTrue(out.getvalue() == data, mode)

    def test_without_the_converter_only_the_eight_colours_are_written(self):
        os.environ["PATH"] = self.path("nowhere")
        exact = Image.open(io.BytesIO(random_picture(8)))
        out = io.BytesIO()
        exact.save(out, "ZIRN")
        self.assertEqual(out.getvalue(), random_picture(8))
        with self.assertRaisesRegex(OSError, "zirn-convert"):
            Image.new("RGB", (100, 100), (3, 4, 5)).save(io.BytesIO(), "ZIRN")

    def test_a_plugin_outside_an_installation_takes_no_converter_above_it(self):
        # The plugin from a source tree (python/pillow_zirn): the steps up to an installed
        # one's bin/ lead elsewhere, here to a stand-in that must not be run (on a system
        # with merged /usr, a tree two folders deep led to /bin, the package's converter).
        tree = self.path("a/b/src/python")
        source = os.path.dirname(os.path.abspath(pillow_zirn.__file__))
        shutil.copytree(source, os.path.join(tree, "pillow_zirn"))
        stand_in = self.path("a/bin/zirn-convert")
        os.makedirs(os.path.dirname(stand_in))
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\necho taken >&2\nexit 3\n")
        os.chmod(stand_in, 0o755)
        script = ("import io, pillow_zirn\nfrom PIL import Image\n"
                  "Image.new('RGB', (100, 100)).save(io.BytesIO(), 'ZIRN')\n")
        env = dict(self.env, PYTHONPATH=tree, PATH=self.path("nowhere"))
        r = subprocess.run(["/usr/bin/python3", "-c", script], env=env, capture_output=True,
                           text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("taken", r.stderr)
        self.assertIn("without zirn-convert", r.stderr)

    def test_a_refusal_is_the_converters_line(self):
        with self.assertRaisesRegex(OSError, "fit"):
            Image.new("RGB", (10, 10)).save(io.BytesIO(), "ZIRN", fit="sideways")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
