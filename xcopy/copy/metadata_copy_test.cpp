/*
 * Tests add_owner_write_to_acl on hand-built ACL bytes, and copy_metadata on real files in a fresh
 * temporary folder. The file tests check that a source's access ACL reaches the copy and sets its
 * bits, that an ACL only the copy has is removed and the bits put back, that other attributes are
 * copied only with ownership::all_attributes, and that a long value arrives whole. Every file is
 * made by name with O_EXCL, so the looping tests remove "source" and "target" before each next
 * round.
 */
#include "xcopy/copy/metadata_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "xcopy/sys/unique_fd.h"
#include "xcopy/test_support/scoped_temp_dir.h"

namespace xcopy {
namespace {

// user_obj has the same value as the tag that add_owner_write_to_acl looks for.
constexpr std::uint16_t user_obj = 0x01, named_user = 0x02, group_obj = 0x04, mask = 0x10,
                        other = 0x20;
// The id written into every entry except the named_user ones, which carry a real user id.
constexpr std::uint32_t no_id = 0xffffffff;

struct acl_entry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

// An ACL as the kernel stores it in an attribute, little-endian.
std::string acl_bytes(std::initializer_list<acl_entry> entries, std::uint32_t version = 2) {
  std::string bytes;
  // Writes the low `size` bytes of `value`, least significant first: version 2 with size 4 gives
  // the bytes 02 00 00 00.
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
  };
  put(version, 4);
  for (const acl_entry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}

TEST(MetadataCopyTest, OwnerWriteGoesIntoTheOwnersEntryOnly) {
  struct Case {
    const char* what;
    std::string acl;
    bool changed;
    std::string expected;  // when changed
  };
  // "cut short" keeps 10 bytes, a 4-byte header plus 6, not a multiple of the 8-byte entry, so it
  // is refused. "owner already writable" returns true with unchanged bytes, because 7 | 2 is still
  // 7.
  const Case cases[] = {
      {"owner read-only, a named user and a mask",
       acl_bytes({{user_obj, 4, no_id},
                  {named_user, 6, 1234},
                  {group_obj, 4, no_id},
                  {mask, 4, no_id},
                  {other, 0, no_id}}),
       true,
       acl_bytes({{user_obj, 6, no_id},
                  {named_user, 6, 1234},
                  {group_obj, 4, no_id},
                  {mask, 4, no_id},
                  {other, 0, no_id}})},
      {"owner entry not first", acl_bytes({{group_obj, 5, no_id}, {user_obj, 5, no_id}}), true,
       acl_bytes({{group_obj, 5, no_id}, {user_obj, 7, no_id}})},
      {"owner already writable", acl_bytes({{user_obj, 7, no_id}, {other, 1, no_id}}), true,
       acl_bytes({{user_obj, 7, no_id}, {other, 1, no_id}})},
      {"no owner entry", acl_bytes({{group_obj, 4, no_id}, {other, 4, no_id}}), false, {}},
      {"unknown version", acl_bytes({{user_obj, 4, no_id}}, 1), false, {}},
      {"cut short", acl_bytes({{user_obj, 4, no_id}}).substr(0, 10), false, {}},
      {"empty", std::string(), false, {}},
  };
  for (const Case& c : cases) {
    std::string acl = c.acl;
    EXPECT_EQ(add_owner_write_to_acl(acl), c.changed) << c.what;
    // With no change the function must leave the input exactly as it was, not half-edited.
    EXPECT_EQ(acl, c.changed ? c.expected : c.acl) << c.what;
  }
}

// Files in a fresh folder on the filesystem of the temporary directory.
class MetadataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the filesystem keeps no ACLs or user attributes there is nothing to test.
    const unique_fd probe = make("probe", 0644);
    ASSERT_TRUE(probe);
    // Both an access ACL and a user.* attribute must be accepted. A refusal of either skips the
    // test instead of failing it.
    for (const char* name : {"system.posix_acl_access", "user.probe"}) {
      const std::string value =
          acl_bytes({{user_obj, 6, no_id}, {group_obj, 4, no_id}, {other, 4, no_id}});
      if (::fsetxattr(probe.get(), name, value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << name << ": " << std::strerror(errno);
      }
    }
    std::filesystem::remove(dir_ / "probe");
  }

  unique_fd make(const char* name, mode_t mode) {
    return unique_fd(::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  }

  static void set(int fd, const char* name, const std::string& value) {
    EXPECT_EQ(::fsetxattr(fd, name, value.data(), value.size(), 0), 0)
        << name << ": " << std::strerror(errno);
  }

  static std::string get(int fd, const char* name) {
    std::string value(4096, '\0');
    const ssize_t length = ::fgetxattr(fd, name, value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return length < 0 ? "<none>" : value;
  }

  static mode_t mode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_mode & 07777;
  }

  // source_stat_ is read from the source itself, so the fchown in copy_metadata gives the target
  // the owner it already has. folder stays false, so only the access ACL is handled.
  metadata_result copy(int source, int target, mode_t mode, permission_bits permissions,
                       ownership keep) {
    ::fstat(source, &source_stat_);
    metadata_request request;
    request.source = source;
    request.source_stat = &source_stat_;
    request.target = target;
    request.mode = mode;
    request.permissions = permissions;
    request.keep = keep;
    return copy_metadata(request);
  }

  test_support::scoped_temp_dir temp_{"xcopy-meta"};
  // Initialised from temp_, which works only because temp_ is declared first.
  std::filesystem::path dir_ = temp_.path();
  struct stat source_stat_ {};
};

TEST_F(MetadataFilesTest, SourceAclIsCopiedAndSetsTheBits) {
  const std::string acl = acl_bytes({{user_obj, 4, no_id},
                                     {named_user, 6, 4321},
                                     {group_obj, 4, no_id},
                                     {mask, 6, no_id},
                                     {other, 0, no_id}});
  struct Case {
    permission_bits permissions;
    std::uint16_t owner;  // the owner's permissions expected in the copy's ACL
    mode_t mode;
  };
  // The bits come from the ACL, not from the mode of 0 passed in. With keep, owner 4, mask 6
  // (shown as the group bits) and other 0 give 0460. With add_owner_write the owner becomes 6,
  // giving 0660.
  for (const Case c :
       {Case{permission_bits::keep, 4, 0460}, Case{permission_bits::add_owner_write, 6, 0660}}) {
    const unique_fd source = make("source", 0400);
    ASSERT_TRUE(source);
    set(source.get(), "system.posix_acl_access", acl);
    const unique_fd target = make("target", 0600);
    const metadata_result result =
        copy(source.get(), target.get(), 0, c.permissions, ownership::owner_and_acls);
    EXPECT_FALSE(result.failed) << std::strerror(result.failed->error);
    EXPECT_EQ(get(target.get(), "system.posix_acl_access"), acl_bytes({{user_obj, c.owner, no_id},
                                                                       {named_user, 6, 4321},
                                                                       {group_obj, 4, no_id},
                                                                       {mask, 6, no_id},
                                                                       {other, 0, no_id}}));
    EXPECT_EQ(mode_of(target.get()), c.mode);
    std::filesystem::remove(dir_ / "source");
    std::filesystem::remove(dir_ / "target");
  }
}

TEST_F(MetadataFilesTest, AnAclTheSourceLacksIsTakenOffAndTheBitsPutBack) {
  // As a folder's default ACL gives every file made in it: more rights than the source's.
  const unique_fd source = make("source", 0640);
  const unique_fd target = make("target", 0600);
  ASSERT_TRUE(source && target);
  set(target.get(), "system.posix_acl_access",
      acl_bytes({{user_obj, 6, no_id},
                 {named_user, 7, 4321},
                 {group_obj, 7, no_id},
                 {mask, 7, no_id},
                 {other, 7, no_id}}));
  // Setting the ACL rewrote the bits from it: owner 6, mask 7 and other 7 give 0677.
  ASSERT_EQ(mode_of(target.get()), 0677U);
  // The source has no ACL, so copy_metadata finds the target's ACL, removes it, then uses fchmod
  // to put back the request's 0640.
  const metadata_result result =
      copy(source.get(), target.get(), 0640, permission_bits::keep, ownership::owner_and_acls);
  EXPECT_FALSE(result.failed) << std::strerror(result.failed->error);
  EXPECT_EQ(get(target.get(), "system.posix_acl_access"), "<none>");
  EXPECT_EQ(mode_of(target.get()), 0640U);
}

TEST_F(MetadataFilesTest, OtherAttributesOnlyWithAllAttributes) {
  for (const ownership keep : {ownership::owner_and_acls, ownership::all_attributes}) {
    const unique_fd source = make("source", 0644);
    ASSERT_TRUE(source);
    set(source.get(), "user.origin", "camera 7");
    set(source.get(), "user.empty", "");
    const unique_fd target = make("target", 0644);
    const metadata_result result =
        copy(source.get(), target.get(), 0644, permission_bits::keep, keep);
    EXPECT_FALSE(result.failed);
    // The target accepts every attribute, so nothing is reported as dropped.
    EXPECT_EQ(result.dropped, "");
    const bool all = keep == ownership::all_attributes;
    EXPECT_EQ(get(target.get(), "user.origin"), all ? "camera 7" : "<none>");
    EXPECT_EQ(get(target.get(), "user.empty"), all ? "" : "<none>");
    std::filesystem::remove(dir_ / "source");
    std::filesystem::remove(dir_ / "target");
  }
}

TEST_F(MetadataFilesTest, ALargeValueIsCopiedWhole) {
  // Larger than the first buffer the copy reads into.
  const unique_fd source = make("source", 0644);
  const unique_fd target = make("target", 0644);
  ASSERT_TRUE(source && target);
  // 3000 bytes is more than the 256 that read_grown first reserves, so its ERANGE path measures
  // the value and reads it again. The final 'e' shows that the tail was not cut off.
  std::string value(3000, 'v');
  value[2999] = 'e';
  set(source.get(), "user.large", value);
  const metadata_result result =
      copy(source.get(), target.get(), 0644, permission_bits::keep, ownership::all_attributes);
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(get(target.get(), "user.large"), value);
}

}  // namespace
}  // namespace xcopy
