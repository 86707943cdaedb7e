// A replaced output keeps what `cp` keeps of the file it replaces and gains nothing: its
// owner, group, permissions, extended attributes and ACL stay, and no setuid, setgid or
// sticky bit or file capability is given to the new bytes. A file the runner could not write, one
// with other names, or one whose ACL cannot be kept is refused and left as it was. A file system
// without modes is written all the same, and the temporary file is made beside the
// target. Run as a user runs it, on real files.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

constexpr uid_t kNobody = 65534;  // nobody, and nogroup for the group
constexpr const char* kAcl = "system.posix_acl_access";
constexpr const char* kCapability = "security.capability";

std::optional<std::string> attribute(const std::string& path, const char* name) {
  std::string value(65536, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The ACL as getfacl shows it, numeric ids, without the header.
std::string acl_text(const std::string& path) {
  return run_program({"/usr/bin/getfacl", "-c", "-n", "-p", path}).out;
}

void expect_no_temporary_file(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".zirn-", 0), 0U)
        << entry.path() << ": a temporary file left";
}

class ConvertReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    card = read_file(samples_dir() + "/testcard.pic");
    ASSERT_EQ(card.size(), picture::kPictureBytes);
    dir.write("card.pic", card);
    // What the card becomes as a PNG, made where nothing is replaced.
    ASSERT_EQ(convert({"card.pic", "card.png"}, dir.path()).status, 0);
    png = read_file(dir.file("card.png"));
  }

  // The converter, with a home, configuration and cache of its own; `wrapper` runs it
  // (setpriv), `prefix` is shell text run first.
  ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& prefix = "",
                        const std::vector<std::string>& wrapper = {}) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(convert_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, home.shell() + " " + prefix);
  }

  std::string card, png;
  TempDir dir;
  ProgramHome home;
};

TEST_F(ConvertReplace, AReplacedFileKeepsOwnerAttributesAndACLButNoSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the targets to nobody";
  struct Case {
    std::string name;
    mode_t mode;      // given with chmod
    std::string acl;  // setfacl's entries; empty: none
    bool capable;     // with a file capability, which the old bytes had and new ones lack
    mode_t before;    // as the old file shows it, the ACL's mask as its group bits
    mode_t after;     // the new file's
  };
  const std::vector<Case> cases = {
      {"setid.png", 06755, "", false, 06755, 0755},
      // The mask (rwx) shows as the group bits while the owning group has r-x: without
      // its ACL the new file's group would gain write.
      {"acl.png", 06755, "u:1:rw-", false, 06775, 0775},
      {"sticky.png", 01640, "", false, 01640, 0640},
      {"capable.png", 0755, "", true, 0755, 0755},
  };
  const std::string folder = dir.mkdir("shared");
  for (const Case& c : cases) {
    const std::string path = dir.write("shared/" + c.name, "the old target");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
    if (!c.acl.empty()) {
      ASSERT_TRUE(run_command("setfacl -m " + c.acl + " " + path)) << "setfacl (package acl)";
    }
    if (c.capable) {
      // cap_net_bind_service, permitted and effective, as setcap writes it.
      const std::uint32_t capability[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
                                           1U << CAP_NET_BIND_SERVICE, 0, 0, 0};
      ASSERT_EQ(::setxattr(path.c_str(), kCapability, capability, sizeof capability, 0), 0);
    }
  }
  // New files in the folder get an ACL of its own, which none of the old ones had.
  ASSERT_TRUE(run_command("setfacl -d -m u:2:rwx " + folder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    ASSERT_EQ(status_of(path).st_mode & 07777, c.before);
    ASSERT_EQ(attribute(path, kCapability).has_value(), c.capable);
    const std::optional<std::string> acl = attribute(path, kAcl);
    ASSERT_EQ(acl.has_value(), !c.acl.empty());
    const std::string shown = acl_text(path);
    if (!c.acl.empty()) {
      ASSERT_NE(shown.find("group::r-x\n"), std::string::npos) << shown;
    }

    const ProgramResult r = convert({"card.pic", path}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(path) == png);
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(attribute(path, "user.note"), "kept");
    EXPECT_EQ(attribute(path, kAcl), acl);
    EXPECT_EQ(acl_text(path), shown);
    EXPECT_FALSE(attribute(path, kCapability)) << "a capability given to the new bytes";
  }
  expect_no_temporary_file(folder);
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
}

TEST_F(ConvertReplace, ATargetTheRunnerMayNotWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the converter as nobody";
  // nobody's own folder, where it may make files; the input readable by all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.mkdir("nobody");
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(home.path().c_str(), kNobody, kNobody), 0);
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  struct Case {
    std::string name;
    uid_t owner;
    mode_t mode;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"read-only.png", kNobody, 0444, false},
      {"roots.png", 0, 0644, false},
      {"own.png", kNobody, 0644, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("nobody/" + c.name, "the old target");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const ProgramResult r = convert({"../card.pic", c.name}, folder, "", as_nobody);
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.replaced) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(path) == png);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zirn-convert: " + c.name + ": Permission denied\n");
      EXPECT_EQ(read_file(path), "the old target");
    }
  }
  // Root may, as with cp: the file is replaced and keeps its owner and mode.
  const ProgramResult r = convert({"../card.pic", "read-only.png"}, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.file("nobody/read-only.png")) == png);
  const struct stat st = status_of(dir.file("nobody/read-only.png"));
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0444U);
  expect_no_temporary_file(folder);
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
}

TEST_F(ConvertReplace, InItsOwnFolderALinkIsFollowedOnlyAsTheKernelsRuleWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make links as others and run as daemon";
  // The runner is daemon; its own files, which a stranger's link must not make it write.
  constexpr uid_t kRunner = 1;
  const std::vector<std::string> as_runner = {"/usr/bin/setpriv", "--reuid=1", "--regid=1",
                                              "--clear-groups"};
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.path().c_str(), kRunner, kRunner), 0);
  const std::string mine = dir.mkdir("mine");
  ASSERT_EQ(::chown(mine.c_str(), kRunner, kRunner), 0);
  dir.write("b.pic", card);
  struct Case {
    mode_t folder;             // the -d folder's mode; root owns it
    std::vector<uid_t> links;  // who made each link of the chain a.png -> ... -> file
    bool followed;
  };
  const std::vector<Case> cases = {
      {01777, {kNobody}, false},           // a stranger's, in a shared folder
      {01777, {kRunner}, true},            // the runner's own
      {01777, {0}, true},                  // the folder owner's
      {0777, {kNobody}, true},             // a folder that is not sticky
      {01777, {kRunner, kNobody}, false},  // the runner's, to a stranger's beside it
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    const std::string folder = dir.mkdir("shared" + n);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const std::string own = dir.write("mine/own" + n, "the runner's own file");
    ASSERT_EQ(::chown(own.c_str(), kRunner, kRunner), 0);
    // a.png, then hop1, hop2... in the folder, the last pointing at the runner's file.
    for (std::size_t hop = 0; hop < c.links.size(); ++hop) {
      const std::string link = folder + "/" + (hop == 0 ? "a.png" : "hop" + std::to_string(hop));
      const std::string to = hop + 1 < c.links.size() ? "hop" + std::to_string(hop + 1) : own;
      ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), c.links[hop], c.links[hop]), 0);
    }
    dir.write("a.pic", card);
    const ProgramResult r =
        convert({"-d", "shared" + n, "a.pic", "b.pic"}, dir.path(), "", as_runner);
    struct stat link {};
    ASSERT_EQ(::lstat((folder + "/a.png").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays";
    EXPECT_TRUE(read_file(folder + "/b.png") == png) << "the rest of the run goes on";
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(own) == png);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zirn-convert: shared" + n +
                           "/a.png: a symbolic link of another user's in a shared folder; not "
                           "followed\n");
      EXPECT_TRUE(read_file(own) == "the runner's own file") << "written through the link";
    }
    expect_no_temporary_file(folder);
    expect_no_temporary_file(mine);
  }
}

TEST_F(ConvertReplace, AGroupIsKeptWhereItCanBeElseTheGroupsBitsAreCleared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the converter as nobody";
  // nobody replaces its own files of other groups: only a group it is in can be kept;
  // under another group (its own, nogroup) the old group's write must not come along.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.mkdir("nobody");
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(home.path().c_str(), kNobody, kNobody), 0);
  constexpr gid_t kAdm = 4;
  struct Case {
    std::string name;
    gid_t group;         // the old file's
    std::string groups;  // setpriv's for the runner
    gid_t after;         // the new file's group
    mode_t mode;         // and permissions
  };
  const std::vector<Case> cases = {
      {"other.png", kAdm, "--clear-groups", kNobody, 0604},
      {"member.png", kAdm, "--groups=4", kAdm, 0664},
      {"own.png", kNobody, "--clear-groups", kNobody, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("nobody/" + c.name, "the old target");
    ASSERT_EQ(::chown(path.c_str(), kNobody, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    const ProgramResult r =
        convert({"../card.pic", c.name}, folder, "",
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", c.groups});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(path) == png);
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, c.after);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  expect_no_temporary_file(folder);
}

// chattr's marks on a folder or a file, taken off again at the end of the scope.
class Marked {
 public:
  Marked(std::string path, const std::string& mark)
      : path_(std::move(path)),
        mark_(mark),
        marked_(run_command("chattr +" + mark + " " + path_ + " 2>/dev/null")) {}
  ~Marked() {
    if (marked_) run_command("chattr -" + mark_ + " " + path_);
  }
  Marked(const Marked&) = delete;
  Marked& operator=(const Marked&) = delete;
  [[nodiscard]] bool marked() const { return marked_; }

 private:
  std::string path_, mark_;
  bool marked_;
};

TEST_F(ConvertReplace, InAnAppendOnlyFolderAReplaceIsRefusedBeforeAnythingIsMade) {
  // No file in an append-only folder can be renamed or removed: a replace there would
  // fail, and leave its temporary file for good. A new output still goes in, named once
  // whole, except where it would have to be renamed into place.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (CAP_LINUX_IMMUTABLE) for chattr";
  const std::string folder = dir.mkdir("log");
  dir.write("log/old.png", "the old target");
  dir.write("old.pic", card);
  dir.write("fixed.png", "the old target");
  const Marked append_only(folder, "a");
  if (!append_only.marked()) GTEST_SKIP() << "no append-only folders on " << dir.path();
  const Marked fixed(dir.file("fixed.png"), "a");
  ASSERT_TRUE(fixed.marked());

  ProgramResult r = convert({"-j", "1", "-d", "log", "old.pic", "card.pic"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: log/old.png: its folder is append-only; not replaced\n");
  EXPECT_EQ(read_file(dir.file("log/old.png")), "the old target");
  EXPECT_TRUE(read_file(dir.file("log/card.png")) == png) << "the new output goes in";

  r = convert({"card.pic", "log/named.png"}, dir.path(),
              "export LD_PRELOAD=" + no_tmpfile_library() +
                  " ZIRN_NO_TMPFILE=open ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: log/named.png: its folder is append-only; not written\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("log/named.png")));

  r = convert({"card.pic", "fixed.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: fixed.png: is append-only; not replaced\n");
  EXPECT_EQ(read_file(dir.file("fixed.png")), "the old target");
  expect_no_temporary_file(folder);
  expect_no_temporary_file(dir.path());
}

TEST_F(ConvertReplace, ATargetWithOtherHardLinksIsRefused) {
  // A rename would leave the other name on the old bytes: the file is refused whole.
  dir.write("out.png", "the old target");
  ASSERT_EQ(::link(dir.file("out.png").c_str(), dir.file("other.png").c_str()), 0);
  const ProgramResult r = convert({"card.pic", "out.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: out.png: has other hard links; not replaced\n");
  EXPECT_EQ(read_file(dir.file("out.png")), "the old target");
  EXPECT_EQ(read_file(dir.file("other.png")), "the old target");
  EXPECT_EQ(status_of(dir.file("out.png")).st_ino, status_of(dir.file("other.png")).st_ino);

  // A batch decides the whole run first: the refusal is said before the line of an input
  // that fails only as it is converted (-j 1 converts in order), and the others are written.
  const Pixels gradient{400, 300, 3, false, [](int x, int y, int b) { return (x + y * b) % 256; }};
  const std::string jpeg = encode_image(gradient, ".jpg");
  dir.write("half.jpg", jpeg.substr(0, jpeg.size() / 2));
  dir.write("b.pic", card);
  dir.write("out/card.png", "the old target");
  ASSERT_EQ(::link(dir.file("out/card.png").c_str(), dir.file("elsewhere.png").c_str()), 0);
  const ProgramResult batch =
      convert({"-j", "1", "-d", "out", "half.jpg", "card.pic", "b.pic"}, dir.path());
  EXPECT_EQ(batch.status, 1);
  const std::string refused = "zirn-convert: out/card.png: has other hard links; not replaced\n";
  EXPECT_EQ(batch.err.substr(0, refused.size()), refused) << batch.err;
  EXPECT_EQ(batch.err.substr(refused.size()).rfind("zirn-convert: half.jpg: truncated: ", 0), 0U)
      << batch.err;
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 2) << batch.err;
  EXPECT_EQ(read_file(dir.file("out/card.png")), "the old target");
  EXPECT_EQ(read_file(dir.file("elsewhere.png")), "the old target");
  EXPECT_TRUE(read_file(dir.file("out/b.png")) == png);
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
  expect_no_temporary_file(dir.file("out"));
}

TEST_F(ConvertReplace, ATargetWhoseACLCannotBeKeptIsRefused) {
  // Without its ACL the file's group bits, the ACL's mask, would widen the group's access.
  const std::string path = dir.write("out.png", "the old target");
  ASSERT_TRUE(run_command("setfacl -m u:65534:rw- " + path)) << "setfacl (package acl)";
  const std::optional<std::string> acl = attribute(path, kAcl);
  ASSERT_TRUE(acl);
  const ProgramResult r = convert({"card.pic", "out.png"}, dir.path(),
                                  "export LD_PRELOAD=" + fail_setxattr_library() +
                                      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zirn-convert: out.png: its ACL cannot be kept (Operation not supported); not "
            "replaced\n");
  EXPECT_EQ(read_file(path), "the old target");
  EXPECT_EQ(attribute(path, kAcl), acl);
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
  expect_no_temporary_file(dir.path());
}

// A FAT file system through FUSE, mounted for the test's length: no modes, no owners, no
// attributes (chmod and chown fail with ENOSYS).
class FatMount {
 public:
  explicit FatMount(const TempDir& dir) : point_(dir.mkdir("fat")) {
    const std::string image = dir.file("fat.img");
    mounted_ = run_command("truncate -s 8M " + image + " && /usr/sbin/mkfs.fat " + image +
                           " >/dev/null && /usr/bin/fusefat -o rw+ " + image + " " + point_ +
                           " >/dev/null 2>&1");
  }
  ~FatMount() {
    if (mounted_) run_command("umount " + point_);
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] std::string file(const std::string& name) const { return point_ + "/" + name; }

 private:
  std::string point_;
  bool mounted_ = false;
};

TEST_F(ConvertReplace, AFileSystemWithoutModesIsWrittenAllTheSame) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system";
  if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  ASSERT_EQ(::access("/usr/bin/fusefat", X_OK), 0) << "fusefat: scripts/install-deps --tests";
  const FatMount fat(dir);
  ASSERT_TRUE(fat.mounted());
  const std::string old_png = fat.file("old.png");
  std::ofstream(old_png, std::ios::binary) << "the old target";
  ASSERT_EQ(read_file(old_png), "the old target");
  ASSERT_NE(::chmod(old_png.c_str(), 0644), 0) << "a file system with modes";
  ASSERT_EQ(errno, ENOSYS);
  struct Case {
    std::string output, bytes;
  };
  for (const Case& c : {Case{"new.png", png}, Case{"old.png", png}, Case{"new.pic", card}}) {
    const ProgramResult r = convert({"card.pic", fat.file(c.output)}, dir.path());
    EXPECT_EQ(r.status, 0) << c.output << ": " << r.err;
    EXPECT_TRUE(read_file(fat.file(c.output)) == c.bytes) << c.output;
  }
  expect_no_temporary_file(fat.file(""));
}

// A folder of /dev/shm (tmpfs), removed with everything in it at the end of the scope.
class ShmDir {
 public:
  ShmDir() {
    std::string name = "/dev/shm/zirn-test-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(ConvertReplace, TheTemporaryFileIsMadeBesideTheTarget) {
  // Run from a folder on another file system: a temporary file made there could not be
  // renamed over the target ("Invalid cross-device link").
  const ShmDir elsewhere;
  if (elsewhere.path().empty()) GTEST_SKIP() << "no /dev/shm here";
  if (status_of(elsewhere.path()).st_dev == status_of(dir.path()).st_dev)
    GTEST_SKIP() << "/dev/shm and " << dir.path() << " are one file system";
  dir.write("old.png", "the old target");
  for (const std::string name : {"old.png", "new.png"}) {
    const ProgramResult r = convert({dir.file("card.pic"), dir.file(name)}, elsewhere.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_TRUE(read_file(dir.file(name)) == png) << name;
  }
  expect_no_temporary_file(dir.path());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace zirn_test
