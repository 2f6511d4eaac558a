// A keyboard made through the kernel's uinput, for the KDE virtual machine:
// a Wayland compositor takes its keys as it takes a real keyboard's, through
// libinput, so they reach applications the way the user's do (XTest would
// reach only the X server, past the compositor).
//
//   uinput_keyboard          then, on stdin, one line per tap:
//   CODE HOLD_MS             the evdev key code (1 is Esc), held HOLD_MS
//
// Prints "ready" once the device exists and "tapped CODE" after each
// release. Ends at the end of its input, and the device goes with it.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

bool Emit(int fd, unsigned short type, unsigned short code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

void SleepMs(long ms) {
  timespec time{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&time, &time) != 0) {
  }
}

}  // namespace

int main() {
  const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    std::perror("uinput_keyboard: /dev/uinput");
    return 1;
  }
  // Every ordinary key, so libinput takes it for a keyboard.
  ioctl(fd, UI_SET_EVBIT, EV_KEY);
  for (int code = KEY_ESC; code <= KEY_MICMUTE; ++code) ioctl(fd, UI_SET_KEYBIT, code);
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = 0x1234;
  setup.id.product = 0x5678;
  std::strncpy(setup.name, "colorprobe test keyboard", UINPUT_MAX_NAME_SIZE - 1);
  if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
    std::perror("uinput_keyboard: creating the device");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int code = 0;
  long hold = 0;
  while (std::scanf("%d %ld", &code, &hold) == 2) {
    if (code <= 0 || code > KEY_MICMUTE || hold < 0) {
      std::fprintf(stderr, "uinput_keyboard: no key %d held %ld ms\n", code, hold);
      continue;
    }
    const bool ok = Emit(fd, EV_KEY, code, 1) && Emit(fd, EV_SYN, SYN_REPORT, 0);
    SleepMs(hold);
    if (!ok || !Emit(fd, EV_KEY, code, 0) || !Emit(fd, EV_SYN, SYN_REPORT, 0)) {
      std::perror("uinput_keyboard: writing a key");
      return 1;
    }
    std::printf("tapped %d\n", code);
    std::fflush(stdout);
  }
  ioctl(fd, UI_DEV_DESTROY);
  close(fd);
  return 0;
}
