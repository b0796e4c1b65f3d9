// The stream itself: any split of the input gives the same answers, and a
// malformed stream ends the session with a message and a closed socket,
// never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "tests/usb_device/usbip_client.h"

namespace {

using tk930s_test::DeviceUnderTest;
using Bytes = std::vector<uint8_t>;

// The same 40 bytes that UsbipClient::Import sends for "1-1", built here so that tests can join,
// split or cut them.
Bytes ImportRequest() {
  Bytes request{0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
  request.resize(40, 0);
  request[8] = '1';
  request[9] = '-';
  request[10] = '1';
  return request;
}

// Sequence number 1 and device 0x10002 (bus 1, device 2) are fixed. The ten words take 40 bytes,
// and the setup packet at offset 40 stays zero unless the test fills it in.
Bytes SubmitHeader(uint32_t direction, uint32_t endpoint, uint32_t length, uint32_t packets,
                   uint32_t command = 1) {
  Bytes h;
  for (uint32_t v : {command, 1u, 0x10002u, direction, endpoint, 0u, length, 0u, packets, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<uint8_t>(v >> shift));
  }
  h.resize(48, 0);
  return h;
}

TEST(UsbipStream, InputInOneBytePiecesGivesTheSameAnswers) {
  DeviceUnderTest dut;
  Bytes stream = ImportRequest();
  Bytes get = SubmitHeader(1, 0, 18, 0);
  // GET_DESCRIPTOR for the device descriptor, 18 bytes; its length and type come back as the 18
  // and 1 checked at the end.
  const Bytes setup{0x80, 0x06, 0x00, 0x01, 0, 0, 18, 0};
  std::copy(setup.begin(), setup.end(), get.begin() + 40);
  stream.insert(stream.end(), get.begin(), get.end());
  // Import and submit go out back to back, before any answer is read, so the server has to find
  // the frame boundary itself.
  for (uint8_t byte : stream) dut.Send({byte});
  EXPECT_EQ(dut.Receive(8 + 312).size(), 8u + 312u);
  const Bytes ret = dut.Receive(48 + 18);
  ASSERT_EQ(ret.size(), 48u + 18u);
  EXPECT_EQ(tk930s_test::Be32At(ret, 0), 3u);
  EXPECT_EQ(tk930s_test::Be32At(ret, 24), 18u);
  EXPECT_EQ(ret[48], 18);
  EXPECT_EQ(ret[49], 1);
}

TEST(UsbipStream, MalformedStreamsEndTheSessionWithAMessage) {
  // Messages show the fields in decimal: bytes 02 00 are version 512, and 80 10 are operation
  // 32784. Apart from the first three, the cases put a valid import first, so that the bad header
  // is what ends the session.
  const struct {
    const char* name;
    Bytes stream;
    const char* message;
  } cases[] = {
      {"unknown version", {0x02, 0x00, 0x80, 0x03, 0, 0, 0, 0}, "unknown protocol version 512"},
      {"unknown operation", {0x01, 0x11, 0x80, 0x10, 0, 0, 0, 0}, "unknown operation code 32784"},
      {"URB before import", SubmitHeader(1, 0, 8, 0), "URB traffic before the device was imported"},
      {"unknown command", [] { Bytes s = ImportRequest(); Bytes h = SubmitHeader(1, 0, 8, 0, 7); s.insert(s.end(), h.begin(), h.end()); return s; }(),
       "unknown command 7"},
      {"direction 2", [] { Bytes s = ImportRequest(); Bytes h = SubmitHeader(2, 0, 8, 0); s.insert(s.end(), h.begin(), h.end()); return s; }(),
       "direction 2"},
      {"endpoint 16", [] { Bytes s = ImportRequest(); Bytes h = SubmitHeader(1, 16, 8, 0); s.insert(s.end(), h.begin(), h.end()); return s; }(),
       "endpoint 16"},
      {"transfer too long", [] { Bytes s = ImportRequest(); Bytes h = SubmitHeader(0, 2, 0x7FFFFFFF, 0); s.insert(s.end(), h.begin(), h.end()); return s; }(),
       "transfer of 2147483647 bytes"},
      {"isochronous packets", [] { Bytes s = ImportRequest(); Bytes h = SubmitHeader(1, 1, 8, 3); s.insert(s.end(), h.begin(), h.end()); return s; }(),
       "isochronous packets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceUnderTest dut;
    dut.Send(c.stream);
    // Closed fails on unread bytes, so the import reply is taken first. The URB sent without an
    // import is 48 bytes long too, but starts with 0x00, the top byte of its command word.
    if (c.stream.size() > 40 && c.stream[0] == 0x01) dut.Receive(8 + 312);  // the import went through
    EXPECT_TRUE(dut.Closed()) << "the session goes on after a malformed stream";
    std::string error;
    // Finish joins the serving thread, after which the error text is complete.
    EXPECT_FALSE(dut.Finish(&error));
    EXPECT_NE(error.find("malformed USB/IP stream: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(UsbipStream, StreamEndingInsideAFrameIsAnOrdinaryEnd) {
  DeviceUnderTest dut;
  dut.Send(ImportRequest());
  dut.Receive(8 + 312);
  const Bytes partial = SubmitHeader(0, 2, 31, 0);
  // 60 - 31 leaves 29 of the header's 48 bytes, so the stream ends inside the header, before any
  // of the 31 data bytes it announces.
  dut.Send(Bytes(partial.begin(), partial.begin() + 60 - 31));
  std::string error;
  // Here the client closes in mid-frame, and serving still counts as successful, unlike with the
  // malformed streams above.
  EXPECT_TRUE(dut.Finish(&error)) << error;
}

}  // namespace
