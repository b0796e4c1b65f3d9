// The device tree's lookup by device ID: exact IDs, the first node added
// under an ID that two share, and the links each node gets.
#include <gtest/gtest.h>

#include "emulator/device_tree.h"

namespace tk930s_test {
namespace {

TEST(DeviceTree, FindsEachNodeByItsDeviceId) {
  emu::DeviceTree tree;
  const uint32_t hub = tree.Add(tree.Root(), "USB\\ROOT_HUB30\\4&1");
  const uint32_t first = tree.Add(hub, "USB\\VID_3A7C&PID_01D6\\A&0");
  const uint32_t twin = tree.Add(tree.Root(), "USB\\VID_3A7C&PID_01D6\\A&0");
  const uint32_t last = tree.Add(hub, "USBSTOR\\CDROM\\B&0");

  EXPECT_EQ(tree.FindByDeviceId("HTREE\\ROOT\\0"), tree.Root());
  EXPECT_EQ(tree.FindByDeviceId("USB\\ROOT_HUB30\\4&1"), hub);
  // Two nodes with one ID (a tree built in code may have them): the first.
  EXPECT_EQ(tree.FindByDeviceId("USB\\VID_3A7C&PID_01D6\\A&0"), first);
  EXPECT_NE(twin, first);
  EXPECT_EQ(tree.FindByDeviceId("USBSTOR\\CDROM\\B&0"), last);
  // Exact: no prefix, no other letter case.
  EXPECT_EQ(tree.FindByDeviceId("USB\\ROOT_HUB30"), 0u);
  EXPECT_EQ(tree.FindByDeviceId("usb\\root_hub30\\4&1"), 0u);
  EXPECT_EQ(tree.FindByDeviceId(""), 0u);

  EXPECT_EQ(tree.Find(hub)->firstChild, first);
  EXPECT_EQ(tree.Find(hub)->lastChild, last);
  EXPECT_EQ(tree.Find(first)->nextSibling, last);
  EXPECT_EQ(tree.Find(tree.Root())->firstChild, hub);
  EXPECT_EQ(tree.Find(hub)->nextSibling, twin);
}

}  // namespace
}  // namespace tk930s_test
