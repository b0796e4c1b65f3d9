/* usbip-attach: plugs the USB/IP device behind a virtio-serial port into a
 * port of the kernel's vhci-hcd, and carries the URB stream between them.
 *
 *   usbip-attach PORT-DEVICE VHCI-PORT PID-FILE
 *
 * It asks for the device with an import request on the serial port, then
 * hands one end of a socket pair to vhci-hcd's attach file and relays
 * between the other end and the serial port. When the device is detached
 * (vhci-hcd closes its end) it waits for SIGUSR1 and plugs the device in
 * again on the same stream; SIGTERM ends it. Frames are parsed on the way,
 * so that answers to transfers of the old attachment that arrive after a
 * detach are skipped and never taken for the next import's reply. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define HEADER 48
#define RECORD 312
#define MAX_TRANSFER (4u * 1024u * 1024u)
#define MAX_IN_FLIGHT 256

static volatile sig_atomic_t replug_wanted;
static volatile sig_atomic_t stop_wanted;
static uint8_t payload[MAX_TRANSFER];

/* Sequence numbers of IN transfers whose answer has not come yet, and of
 * unlink requests with the transfer each names. */
static uint32_t in_flight[MAX_IN_FLIGHT];
static int in_flight_count;
static uint32_t unlinks[MAX_IN_FLIGHT][2];
static int unlink_count;

static void on_usr1(int sig) { (void)sig; replug_wanted = 1; }
static void on_term(int sig) { (void)sig; stop_wanted = 1; }

static uint32_t be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void die(const char *what) {
  fprintf(stderr, "usbip-attach: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* 1: n bytes read; 0: end of stream; -1: interrupted by a stop request. */
static int read_exact(int fd, uint8_t *buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    ssize_t got = read(fd, buf + have, n - have);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) {
        if (stop_wanted) return -1;
        continue;
      }
      die("read");
    }
    have += (size_t)got;
  }
  return 1;
}

/* 1: written; 0: the peer has closed its end. */
static int try_write_all(int fd, const uint8_t *buf, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, buf, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EPIPE || errno == ECONNRESET)) return 0;
    if (put <= 0) die("write");
    buf += put;
    n -= (size_t)put;
  }
  return 1;
}

static void write_all(int fd, const uint8_t *buf, size_t n) {
  if (!try_write_all(fd, buf, n)) die("write");
}

static void remember_in(uint32_t seqnum) {
  if (in_flight_count == MAX_IN_FLIGHT) {
    fprintf(stderr, "usbip-attach: more than %d IN transfers in flight\n", MAX_IN_FLIGHT);
    exit(1);
  }
  in_flight[in_flight_count++] = seqnum;
}

static void remember_unlink(uint32_t seqnum, uint32_t target) {
  if (unlink_count == MAX_IN_FLIGHT) {
    fprintf(stderr, "usbip-attach: more than %d unlinks in flight\n", MAX_IN_FLIGHT);
    exit(1);
  }
  unlinks[unlink_count][0] = seqnum;
  unlinks[unlink_count][1] = target;
  ++unlink_count;
}

static int forget_in(uint32_t seqnum);

/* The answer to an unlink request: a transfer taken back is never answered. */
static void unlink_answered(uint32_t seqnum, int taken_back) {
  for (int i = 0; i < unlink_count; ++i) {
    if (unlinks[i][0] == seqnum) {
      if (taken_back) forget_in(unlinks[i][1]);
      --unlink_count;
      unlinks[i][0] = unlinks[unlink_count][0];
      unlinks[i][1] = unlinks[unlink_count][1];
      return;
    }
  }
}

static int forget_in(uint32_t seqnum) {
  for (int i = 0; i < in_flight_count; ++i) {
    if (in_flight[i] == seqnum) {
      in_flight[i] = in_flight[--in_flight_count];
      return 1;
    }
  }
  return 0;
}

/* One frame from the kernel (a submit or an unlink), passed on to the device.
 * 0 when the kernel closed its end. */
static int kernel_to_device(int kernel, int device) {
  uint8_t h[HEADER];
  if (read_exact(kernel, h, HEADER) != 1) return 0;
  uint32_t length = 0;
  if (be32(h) == 2) remember_unlink(be32(h + 4), be32(h + 20));
  if (be32(h) == 1) {
    if (be32(h + 12) == 1) {
      remember_in(be32(h + 4));
    } else {
      length = be32(h + 24);
    }
  }
  if (length > MAX_TRANSFER) {
    fprintf(stderr, "usbip-attach: OUT transfer of %u bytes\n", length);
    exit(1);
  }
  if (length > 0 && read_exact(kernel, payload, length) != 1) return 0;
  write_all(device, h, HEADER);
  write_all(device, payload, length);
  return 1;
}

/* One frame from the device. A frame that answers a transfer is passed on to
 * the kernel when it is attached (kernel >= 0) and skipped otherwise; an
 * import reply is returned in reply (status and, when 0, the device record)
 * and ends the call with 2. 1: a transfer's answer; 3: the same, but the
 * kernel had closed its end (a detach); 0: end of stream; -1: a stop
 * request. */
static int device_frame(int device, int kernel, uint8_t *reply) {
  uint8_t h[HEADER];
  int r = read_exact(device, h, 8);
  if (r != 1) return r;
  if (h[0] == 0x01 && h[1] == 0x11) {
    memcpy(reply, h, 8);
    if (be32(h + 4) == 0 && (r = read_exact(device, reply + 8, RECORD)) != 1) return r;
    return 2;
  }
  if ((r = read_exact(device, h + 8, HEADER - 8)) != 1) return r;
  uint32_t length = 0;
  if (be32(h) == 3) {
    if (forget_in(be32(h + 4))) length = be32(h + 24);
  } else if (be32(h) == 4) {
    unlink_answered(be32(h + 4), be32(h + 20) != 0);
  }
  if (length > MAX_TRANSFER) {
    fprintf(stderr, "usbip-attach: answer of %u bytes\n", length);
    exit(1);
  }
  if (length > 0 && (r = read_exact(device, payload, length)) != 1) return r;
  if (kernel >= 0 && (!try_write_all(kernel, h, HEADER) || !try_write_all(kernel, payload, length))) {
    return 3;
  }
  return 1;
}

static void plug(int device, int vhci_port) {
  uint8_t request[40] = {0x01, 0x11, 0x80, 0x03};
  memcpy(request + 8, "1-1", 3);
  write_all(device, request, sizeof request);
  uint8_t reply[8 + RECORD];
  int r;
  while ((r = device_frame(device, -1, reply)) == 1) {
  }
  if (r != 2) {
    fprintf(stderr, "usbip-attach: no import reply\n");
    exit(1);
  }
  if (reply[2] != 0x00 || reply[3] != 0x03) {
    fprintf(stderr, "usbip-attach: unexpected reply\n");
    exit(1);
  }
  if (be32(reply + 4) != 0) {
    fprintf(stderr, "usbip-attach: the device refused the import\n");
    exit(1);
  }
  const uint8_t *record = reply + 8;
  uint32_t devid = be32(record + 288) << 16 | be32(record + 292);
  uint32_t speed = be32(record + 296);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) die("socketpair");
  char line[64];
  int n = snprintf(line, sizeof line, "%d %d %u %u\n", vhci_port, pair[0], devid, speed);
  int attach = open("/sys/devices/platform/vhci_hcd.0/attach", O_WRONLY);
  if (attach < 0 || write(attach, line, (size_t)n) != n) die("vhci-hcd attach");
  close(attach);
  close(pair[0]); /* vhci-hcd holds its own reference */
  in_flight_count = 0;
  unlink_count = 0;

  struct pollfd fds[2] = {{device, POLLIN, 0}, {pair[1], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR && !stop_wanted) continue;
      if (errno == EINTR) exit(0);
      die("poll");
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!kernel_to_device(pair[1], device)) break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      r = device_frame(device, pair[1], reply);
      if (r == 3) break;  /* detached while an answer was on its way */
      if (r <= 0 || r == 2) {
        fprintf(stderr, "usbip-attach: the device stream ended\n");
        exit(r < 0 ? 0 : 1);
      }
    }
  }
  close(pair[1]);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: usbip-attach PORT-DEVICE VHCI-PORT PID-FILE\n");
    return 2;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, NULL);
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);

  int device = open(argv[1], O_RDWR | O_CLOEXEC);
  if (device < 0) die(argv[1]);
  int vhci_port = atoi(argv[2]);
  FILE *pid = fopen(argv[3], "w");
  if (pid == NULL) die(argv[3]);
  fprintf(pid, "%d\n", (int)getpid());
  fclose(pid);

  for (;;) {
    plug(device, vhci_port);
    /* Detached: skip what the device still sends until asked to plug in. */
    replug_wanted = 0;
    while (!replug_wanted) {
      struct pollfd fd = {device, POLLIN, 0};
      int ready = poll(&fd, 1, -1);
      if (stop_wanted) return 0;
      if (ready > 0) {
        uint8_t reply[8 + RECORD];
        if (device_frame(device, -1, reply) != 1) return 0;
      }
    }
  }
}
