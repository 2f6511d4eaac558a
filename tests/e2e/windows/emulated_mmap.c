/* Preloaded into the 32-bit Wine loader when it runs under qemu-i386 user
 * emulation (scripts/test-windows.sh builds it and hands it over).
 *
 * Wine's loader reserves the 32-bit address space at start with hinted mmap
 * calls carrying MAP_FIXED_NOREPLACE, splitting any range it cannot have in
 * halves down to 64 KiB. qemu-user 7.2 ignores that flag and places such a
 * mapping elsewhere; Wine then keeps the misplaced ones above 2 GiB as
 * reserved, which makes the next ranges fail too, and each of the tens of
 * thousands of attempts makes qemu search the guest's pages. A start then
 * takes minutes of CPU. Here the flag means what it means on Linux: a mapping
 * that does not land at the hint is undone and the call fails with EEXIST.
 *
 * Built for i386 with no C library headers (none are installed for i386 on an
 * x86-64 host); it links against the i386 libc.so.6 that Wine itself uses. */
typedef unsigned int size_t;
typedef long long off64_t;

extern int *__errno_location(void);
extern long syscall(long number, ...);

#define MAP_FAILED ((void *)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define EINVAL 22
#define SYS_munmap 91
#define SYS_mmap2 192
#define PAGE_BITS 12

static void *map(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  if (offset & ((1 << PAGE_BITS) - 1)) {
    *__errno_location() = EINVAL;
    return MAP_FAILED;
  }
  const long pages = (long)(offset >> PAGE_BITS);
  if (!(flags & MAP_FIXED_NOREPLACE))
    return (void *)syscall(SYS_mmap2, addr, length, prot, flags, fd, pages);
  void *got =
      (void *)syscall(SYS_mmap2, addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, pages);
  if (got == MAP_FAILED || got == addr) return got;
  syscall(SYS_munmap, got, length);
  *__errno_location() = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
  return map(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  return map(addr, length, prot, flags, fd, offset);
}
