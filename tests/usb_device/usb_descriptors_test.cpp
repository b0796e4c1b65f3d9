// What the kernel reads while enumerating: the import reply and device list,
// the descriptors and strings, and the identity taken from the machine file.
#include <gtest/gtest.h>

#include <string>

#include "emulator/usb_device/usb_identity.h"
#include "tests/usb_device/usbip_client.h"

namespace {

using tk930s_test::Be16At;
using tk930s_test::Be32At;
using tk930s_test::DeviceUnderTest;

// Skips the descriptor's length and type bytes, then keeps the low byte of each UTF-16LE unit. The
// high byte is dropped, so this suits plain ASCII text only: {4, 3, 'A', 0} gives "A". An empty
// reply gives an empty string.
std::string Utf16Text(const std::vector<uint8_t>& descriptor) {
  std::string text;
  for (size_t i = 2; i + 1 < descriptor.size(); i += 2) text += static_cast<char>(descriptor[i]);
  return text;
}

TEST(UsbipImport, ReplyDescribesTheHighSpeedProduct) {
  DeviceUnderTest dut;
  const std::vector<uint8_t> reply = dut.Import();
  // An 8-byte reply header, then a 312-byte device record. The size must hold before the iterators
  // and offsets below are used.
  ASSERT_EQ(reply.size(), 8u + 312u);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 8),
            (std::vector<uint8_t>{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0}));
  const std::vector<uint8_t> record(reply.begin() + 8, reply.end());
  // The bus id is a NUL-terminated field that starts after the record's 256-byte path.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 256), "1-1");
  EXPECT_EQ(Be32At(record, 288), 1u);  // bus
  EXPECT_EQ(Be32At(record, 292), 2u);  // device number
  EXPECT_EQ(Be32At(record, 296), 3u);  // high speed
  // Numbers in the record are big-endian, while the same vendor id appears in the device
  // descriptor low byte first, as 7C 3A.
  EXPECT_EQ(Be16At(record, 300), 0x3A7C);
  EXPECT_EQ(Be16At(record, 302), 0x01D6);
  EXPECT_EQ(Be16At(record, 304), 0x0100);
  EXPECT_EQ(record[310], 1);  // configurations
  EXPECT_EQ(record[311], 1);  // interfaces
}

TEST(UsbipImport, UnknownBusIdIsRefusedAndTheStreamGoesOn) {
  DeviceUnderTest dut;
  // A refusal is the bare 8-byte header with status 1 and no record after it. The next import uses
  // the same device object and must succeed.
  EXPECT_EQ(dut.Import("2-1"), (std::vector<uint8_t>{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));
  EXPECT_EQ(dut.Import("1-1").size(), 8u + 312u);
}

TEST(UsbipImport, DeviceListNamesOneMassStorageInterface) {
  DeviceUnderTest dut;
  dut.Send({0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0});
  // 8 bytes of header and 4 of device count, one 312-byte record, then 4 bytes for its single
  // interface. The silence check at the end shows that nothing follows them.
  const std::vector<uint8_t> reply = dut.Receive(12 + 312 + 4);
  ASSERT_EQ(reply.size(), 12u + 312u + 4u);
  EXPECT_EQ(Be32At(reply, 0), 0x01110005u);
  EXPECT_EQ(Be32At(reply, 8), 1u);
  EXPECT_EQ(Be16At(reply, 12 + 300), 0x3A7C);
  EXPECT_EQ(std::vector<uint8_t>(reply.end() - 4, reply.end()),
            (std::vector<uint8_t>{0x08, 0x06, 0x50, 0x00}));
  EXPECT_TRUE(dut.Silent());
}

TEST(UsbDescriptors, DeviceAndConfigurationBytes) {
  DeviceUnderTest dut;
  dut.Import();
  // The high byte of the value is the descriptor type and the low byte its index, so 0x0100 is the
  // device descriptor. The host offers 64 bytes and gets the 18 that exist.
  const auto device = dut.Control(0x80, 0x06, 0x0100, 0, 64);
  EXPECT_EQ(device.status, 0);
  EXPECT_EQ(device.data, (std::vector<uint8_t>{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x7C, 0x3A, 0xD6, 0x01,
                                               0x00, 0x01, 1, 2, 3, 1}));
  // The first request of an enumeration reads only 8 bytes.
  EXPECT_EQ(dut.Control(0x80, 0x06, 0x0100, 0, 8).data.size(), 8u);

  const auto config = dut.Control(0x80, 0x06, 0x0200, 0, 255);
  // Bytes 2 and 3 give the total length of the set, low byte first: 9 + 9 + 7 + 7 = 32. It must
  // change with any descriptor added here.
  EXPECT_EQ(config.data, (std::vector<uint8_t>{
                             9, 2, 32, 0, 1, 1, 0, 0xC0, 1,         // configuration 1, self-powered
                             9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0,    // bulk-only mass storage, SCSI
                             7, 5, 0x81, 2, 0x00, 0x02, 0,          // bulk IN 1, 512 bytes
                             7, 5, 0x02, 2, 0x00, 0x02, 0}));       // bulk OUT 2, 512 bytes
  EXPECT_EQ(dut.Control(0x80, 0x06, 0x0600, 0, 10).data,
            (std::vector<uint8_t>{10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}));
}

TEST(UsbDescriptors, StringsComeFromTheProduct) {
  DeviceUnderTest dut;
  dut.Import();
  // Index 0 is not text but the list of languages: one entry, 0x0409, sent as 09 04. Indexes 1 to
  // 3 are the ones the device descriptor names in its bytes 14 to 16.
  EXPECT_EQ(dut.Control(0x80, 0x06, 0x0300, 0, 255).data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0301, 0x0409, 255).data), "Tavik");
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0302, 0x0409, 255).data), "TK930S");
  // The default machine's product on E: has the serial 0123456789 + "45".
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0303, 0x0409, 255).data), "012345678945");
  // There is no fourth string, so the request stalls, which the client sees as -32 (EPIPE).
  EXPECT_EQ(dut.Control(0x80, 0x06, 0x0304, 0x0409, 255).status, -32);
}

TEST(UsbDescriptors, MachineFileSetsReleaseStringsAndSerial) {
  // The doubled backslashes are JSON escapes, since the raw literal passes them on unchanged. The
  // release comes from the id that carries REV_0213, and the serial is the instance field without
  // its "&0" ending.
  DeviceUnderTest dut(R"({"products": [{"letter": "F",
      "usb": {"hardwareIds": ["USB\\VID_3A7C&PID_01D6&REV_0213", "USB\\VID_3A7C&PID_01D6"],
              "instanceField": "A1B2C3D4&0"},
      "inquiry": {"vendor": "Maker", "product": "Drive X"}}]})");
  const std::vector<uint8_t> reply = dut.Import();
  ASSERT_EQ(reply.size(), 8u + 312u);
  EXPECT_EQ(Be16At(reply, 8 + 304), 0x0213);
  const auto device = dut.Control(0x80, 0x06, 0x0100, 0, 18).data;
  ASSERT_EQ(device.size(), 18u);
  // The release 0x0213 is stored low byte first.
  EXPECT_EQ(device[12], 0x13);
  EXPECT_EQ(device[13], 0x02);
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0301, 0x0409, 255).data), "Maker");
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0302, 0x0409, 255).data), "Drive X");
  EXPECT_EQ(Utf16Text(dut.Control(0x80, 0x06, 0x0303, 0x0409, 255).data), "A1B2C3D4");
}

TEST(UsbIdentity, HardwareIdForms) {
  struct Case {
    const char* id;
    bool parsed;
    uint16_t vendor, product, release;
  };
  // The accepted rows show that letter case does not matter and that the release may be absent.
  // The refused ones have three digits, a digit that is not hexadecimal, another prefix, and a
  // release of five digits.
  const Case cases[] = {
      {"USB\\VID_3A7C&PID_01D6&REV_0100", true, 0x3A7C, 0x01D6, 0x0100},
      {"usb\\vid_abcd&pid_ef01&rev_1234", true, 0xABCD, 0xEF01, 0x1234},
      {"USB\\VID_3A7C&PID_01D6", true, 0x3A7C, 0x01D6, 0x0999},  // release kept
      {"USB\\VID_3A7C&PID_01D", false, 0, 0, 0},
      {"USB\\VID_3A7G&PID_01D6", false, 0, 0, 0},
      {"USBSTOR\\CdRom&Ven_Tavik", false, 0, 0, 0},
      {"USB\\VID_3A7C&PID_01D6&REV_01000", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    usbdev::UsbIdentity identity;
    // A value that no row contains, so a parser that cleared or overwrote the release when the id
    // has none would be noticed.
    identity.bcdDevice = 0x0999;
    EXPECT_EQ(usbdev::ParseUsbHardwareId(c.id, &identity), c.parsed) << c.id;
    // After a refusal the identity is not looked at, so this test promises nothing about what it
    // then holds.
    if (c.parsed) {
      EXPECT_EQ(identity.vendorId, c.vendor) << c.id;
      EXPECT_EQ(identity.productId, c.product) << c.id;
      EXPECT_EQ(identity.bcdDevice, c.release) << c.id;
    }
  }
}

TEST(UsbControl, ConfigurationStatusAndClassRequests) {
  DeviceUnderTest dut;
  dut.Import();
  // The order of the steps matters from here on: the device starts unconfigured, and the bulk
  // check below is only meaningful before configuration 1 is set.
  EXPECT_EQ(dut.Control(0x80, 0x08, 0, 0, 1).data, std::vector<uint8_t>{0});
  // Bulk transfers before the configuration is set end in a stall.
  dut.Submit(1, true, 13, {});
  EXPECT_EQ(dut.Next().status, -32);
  EXPECT_EQ(dut.Control(0x00, 0x09, 1, 0, 0).status, 0);
  EXPECT_EQ(dut.Control(0x80, 0x08, 0, 0, 1).data, std::vector<uint8_t>{1});
  EXPECT_EQ(dut.Control(0x00, 0x09, 7, 0, 0).status, -32);  // no such configuration
  EXPECT_EQ(dut.Control(0x80, 0x00, 0, 0, 2).data, (std::vector<uint8_t>{1, 0}));  // self-powered
  EXPECT_EQ(dut.Control(0x82, 0x00, 0, 0x81, 2).data, (std::vector<uint8_t>{0, 0}));
  // The answer is the highest LUN number, not a count, so 0 stands for a single unit.
  EXPECT_EQ(dut.Control(0xA1, 0xFE, 0, 0, 1).data, std::vector<uint8_t>{0});  // one LUN
  EXPECT_EQ(dut.Control(0x01, 0x0B, 0, 0, 0).status, 0);   // interface 0, setting 0
  EXPECT_EQ(dut.Control(0x01, 0x0B, 1, 0, 0).status, -32);  // no alternate setting
  EXPECT_EQ(dut.Control(0xC0, 0x42, 0, 0, 4).status, -32);  // unknown vendor request
}

}  // namespace
