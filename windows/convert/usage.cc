// The usage text. Every option of convert/options.cc is here, with what it does on Windows.
#include "windows/convert/usage.h"

namespace winconvert {

// Returns one fixed text as a view of a string literal, so nothing is allocated and the view stays
// valid for the whole run. The text goes from the two command forms, through how inputs are told
// apart and outputs chosen, to the options and exit statuses. Nothing ties its numbers to the code
// that enforces them, so a change there has to be repeated here by hand: the clock limit of ten
// times N, for instance, is worked out in Decoder::call.
std::string_view usage_text() {
  // Adjacent literals join into one string, so each line carries its own \n; without it two lines
  // would run together. The 92160 bytes are three planes of one bit a pixel: 512 x 480 / 8 = 30720
  // bytes a plane, times three. The doubled backslashes print as one.
  return "Usage: zirn-convert [OPTIONS] INPUT OUTPUT\n"
         "       zirn-convert [OPTIONS] -d FOLDER INPUT...\n"
         "Converts raw pictures (three bit planes, 512 x 480 pixels in eight colours) to PNG,\n"
         "and images (PNG, JPEG, GIF, TIFF, BMP and whatever else Windows reads) to raw\n"
         "pictures. Each input's content decides: a file Windows Imaging Component reads is\n"
         "an image; any other file is a raw picture only when it is 92160 bytes long. The\n"
         "output's suffix decides what is written: .pic or none the raw picture; .png, .tif,\n"
         ".gif, .jpg or .bmp that image of it; any other suffix is refused. - is standard\n"
         "input or standard output.\n"
         "\n"
         "  -d FOLDER         write into FOLDER (which must exist), each output named after\n"
         "                    its input: a.pic -> FOLDER\\a.png, photo.jpg -> FOLDER\\photo.pic\n"
         "  --to FORMAT       the outputs' format by its suffix: pic, png, tif, gif, jpg, bmp\n"
         "  --raw             read every input as a raw picture, whatever its size\n"
         "  --screen          an image of the whole 640 x 480 screen, borders black\n"
         "  --scale N         an image, each pixel an N x N block (1-8, default 1)\n"
         "  --thumbnail N     a PNG thumbnail fitted within N x N pixels (1-1024), never\n"
         "                    larger than the picture; with these three, outputs of -d and\n"
         "                    - are PNGs, and a raw picture's output is a usage error\n"
         "  --fit MODE        image -> picture: contain (default, letterboxed in black),\n"
         "                    cover (filled, the overflow cut off) or stretch\n"
         "  --dither MODE     image -> picture: diffusion (default), ordered or none\n"
         "  --max-megapixels N  refuse larger images before decoding them (default 300)\n"
         "  --max-memory MIB  the memory of the process that decodes each image (16-65536,\n"
         "                    default 256): the system ends it past that much\n"
         "  --max-seconds N   stop decoding an image after N seconds of CPU time\n"
         "                    (1-86400, default 60), or ten times N by the clock\n"
         "  --allow-untrusted taken as on Linux; Windows's codecs are all read alike\n"
         "  -j N              taken as on Linux (1-1024); files are converted one at a time\n"
         "  -q                no warnings\n"
         "  --help            show this text\n"
         "  --version         show the version\n"
         "\n"
         "Exit status: 0 when every input was converted, 1 when any was refused or failed,\n"
         "2 for a usage error.\n";
}

}  // namespace winconvert
