// Process entry, memory check, argument splitting and wildcard expansion.
#include "startup/startup.h"

#include <algorithm>
#include <cstring>

#include "machine/console.h"
#include "machine/dos.h"
#include "viewer/viewer.h"

namespace startup {
namespace {

// Turns the command line into the table of names the viewer runs on, in the manner of a DOS
// program. process_entry joins the arguments into one command tail; start then checks the memory,
// splits the tail at spaces, expands wildcard words into sorted matches, appends the literal names
// and calls the viewer. The names and found_as lists are parallel and filled together, so that one
// index serves both. Searches share one static record, so an expansion must finish before the next
// begins.
constexpr std::uint8_t SEARCH_ATTRIBUTES = 0x17;  // read-only, hidden, system, directory
constexpr std::uint16_t STACK_RESERVE = 127;
// The data segment this host places the program's data in.
constexpr std::uint16_t DATA_SEGMENT = 0x1000;

machine::SearchRecord search_record;

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), machine::ascii_lower);
  return out;
}

// Bytes are compared as unsigned, so those from 0x80 up sort after ASCII. A name that is the
// beginning of another comes first: "ab" before "ab.c".
int compare(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d != 0) return d;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string found_name() {
  const auto* name = reinterpret_cast<const char*>(search_record.bytes.data() +
                                                   machine::SearchRecord::kNameOffset);
  // Twelve characters hold a full 8.3 name (eight, a dot and three); the bound also ends the read
  // where no zero byte follows the name.
  return std::string(name, ::strnlen(name, 12));
}

}  // namespace

bool memory_check(std::uint16_t memory_top, std::uint16_t data_segment) {
  if (memory_top <= data_segment) return false;  // nothing granted, or the difference wraps
  const std::uint16_t paras = static_cast<std::uint16_t>(memory_top - data_segment);
  // One paragraph of 16 bytes is left out of the count and the rest is capped. A difference of 1
  // gives 0 usable bytes, which fails; the difference process_entry sets up, MAX_DATA_PARAGRAPHS +
  // 1, gives exactly the cap.
  const std::uint32_t usable =
      static_cast<std::uint32_t>(std::min<std::uint16_t>(paras - 1, MAX_DATA_PARAGRAPHS)) * 16;
  const std::uint32_t needed = INITIALISED_DATA_BYTES + ZEROED_DATA_BYTES + STACK_RESERVE;
  return needed < usable;
}

namespace {

// The Shell sort of the expansion over anything that has a name.
template <typename T, typename Name>
void shell_sort(std::vector<T>& items, Name name) {
  const long n = static_cast<long>(items.size());
  // The gap halves down to 1, so five items are passed over with gaps 2 and 1, and the last pass
  // is a plain insertion sort that completes the order. Items with equal names can change places
  // across a wider gap, so their order is not kept.
  for (long gap = n / 2; gap > 0; gap /= 2) {
    for (long i = gap; i < n; ++i) {
      for (long j = i - gap; j >= 0 && compare(name(items[static_cast<std::size_t>(j)]),
                                               name(items[static_cast<std::size_t>(j + gap)])) > 0;
           j -= gap) {
        std::swap(items[static_cast<std::size_t>(j)], items[static_cast<std::size_t>(j + gap)]);
      }
    }
  }
}

}  // namespace

void sort_names(std::vector<std::string>& names) {
  shell_sort(names, [](const std::string& s) -> const std::string& { return s; });
}

std::vector<Match> expand_matches(std::string_view pattern) {
  // found_name reads search_record, so the record has to be the transfer area before the first
  // search.
  machine::set_transfer_area(&search_record);
  bool found = machine::find_first(pattern, SEARCH_ATTRIBUTES);

  const std::size_t cut = pattern.find_last_of("/\\:");
  const std::string_view directory = pattern.substr(0, cut == std::string::npos ? 0 : cut + 1);
  const std::string prefix = lowered(directory);

  std::vector<Match> matches;
  for (; found; found = machine::find_next()) {
    const std::string name = found_name();
    // The search takes in directories, so "." and ".." can turn up; this drops them, and with them
    // every other name that starts with a dot.
    if (name.empty() || name.front() == '.') continue;
    matches.push_back(Match{prefix + lowered(name), std::string(directory) + name});
  }
  shell_sort(matches, [](const Match& m) -> const std::string& { return m.name; });
  return matches;
}

ArgumentTable argument_names(std::string_view text) { return build_argument_table(text).names; }

Arguments build_argument_table(std::string_view text) {
  // Entry 0 stands where argv holds the program's name, so the names to show begin at 1; found_as
  // gets an entry 0 as well to stay in step.
  Arguments args{{"*"}, {""}};
  ArgumentTable& table = args.names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    std::string word(text.substr(pos, end - pos));
    pos = end;
    const bool wild = word.find_first_of("*?") != std::string::npos;
    if (!wild) {
      table.push_back(std::move(word));
      args.found_as.emplace_back();
      continue;
    }
    if (word.find('*') != std::string::npos && word.find('.') == std::string::npos) word += ".*";
    // A pattern that matches nothing adds no entry; the pattern itself is not kept as a name.
    for (Match& m : expand_matches(word)) {
      table.push_back(std::move(m.name));
      args.found_as.push_back(std::move(m.found_as));
    }
  }
  return args;
}

void start(const ProgramSegmentPrefix& psp, std::uint16_t data_segment) {
  if (!memory_check(psp.memory_top, data_segment)) {
    machine::string_output("not enough memory\n$");
    machine::exit_program(1);
  }

  Arguments args = build_argument_table(psp.command_tail);
  for (const std::string& name : psp.literal_names) {
    args.names.push_back(name);
    args.found_as.emplace_back();  // opened as it is
  }
  // The pointers reach into the strings of args, so they are taken only once the last name is in:
  // a later push_back could move the strings. For the same reason args has to outlive the viewer's
  // run.
  std::vector<const char*> vector;
  vector.reserve(args.names.size());
  for (std::size_t i = 0; i < args.names.size(); ++i) {
    // A match is opened by the name it was found under: two files whose names differ
    // only in case are both shown, though the table holds both lower-cased alike.
    vector.push_back(args.found_as[i].empty()
                         ? args.names[i].c_str()
                         : machine::remember_match(args.names[i], args.found_as[i]));
  }

  // The zeroed data needs no clearing here: this host starts static storage zeroed.
  const int status = viewer::main(static_cast<int>(vector.size()), vector.data());
  machine::exit_program(static_cast<std::uint16_t>(status));
}

Request requested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Stopping at the marker lets a file called "--help" be named after it. Before the marker,
    // whichever of the two options comes first wins.
    if (a == kLiteralNamesFollow) break;
    if (a == "--help") return Request::help;
    if (a == "--version") return Request::version;
  }
  return Request::view;
}

std::string_view help_text() {
  return "Usage: zirn NAME...\n"
         "  or:  zirn [NAME...] -- NAME...\n"
         "Show raw bit-plane pictures in the terminal, one after another, each as large as\n"
         "fits: any key shows the next picture, Return ends the run, Ctrl-C too.\n"
         "\n"
         "zirn splits its command line at spaces and expands a quoted pattern itself\n"
         "('pics/*.pic', 8.3 names only). With no names it prints its usage text.\n"
         "\n"
         "  --          take every argument after it as one name, as it is\n"
         "  --help      show this help and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "Exit status: 0 when every name opened, 1 when one could not be opened or read,\n"
         "2 with no names, 128 + n when ended by signal n.\n"
         "\n"
         "To make PNGs of pictures, or pictures of images: zirn-convert --help.\n"
         "Full documentation: man zirn\n";
}

std::string version_text() { return std::string("zirn ") + ZIRN_VERSION + "\n"; }

void process_entry(int argc, char** argv) {
  // This host grants the program a full data segment.
  ProgramSegmentPrefix psp;
  psp.memory_top = DATA_SEGMENT + MAX_DATA_PARAGRAPHS + 1;
  int i = 1;
  // The arguments are joined with single spaces and split again later, so one argument "a b"
  // becomes two names here but stays one after the marker.
  for (; i < argc && argv[i] != kLiteralNamesFollow; ++i) {
    if (i > 1) psp.command_tail += ' ';
    psp.command_tail += argv[i];
  }
  // The first step passes over the marker; without one, i is already at the end and no literal
  // names are added.
  for (++i; i < argc; ++i) psp.literal_names.emplace_back(argv[i]);
  start(psp, DATA_SEGMENT);
}

}  // namespace startup
