/* The emulated Pi's initrd, whole: loads the SD card's and ext4's modules
 * (files in /modules, loaded in name order), mounts the card as the root
 * and hands over to its init. Built static for arm64, so that making the
 * initrd runs nothing under emulation.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void say(const char *what, const char *name)
{
    dprintf(2, "initrd: %s %s\n", what, name);
}

static int by_name(const struct dirent **a, const struct dirent **b)
{
    return strcmp((*a)->d_name, (*b)->d_name);
}

static void load_modules(void)
{
    struct dirent **list;
    int n = scandir("/modules", &list, NULL, by_name);
    for (int i = 0; i < n; i++) {
        char path[512];
        snprintf(path, sizeof path, "/modules/%s", list[i]->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && list[i]->d_name[0] != '.') {
            if (syscall(SYS_finit_module, fd, "", 0) != 0)
                say("cannot load", list[i]->d_name);
        }
        if (fd >= 0)
            close(fd);
    }
}

int main(void)
{
    mkdir("/dev", 0755);
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    load_modules();
    const char *dev = "/dev/mmcblk0";
    for (int i = 0; i < 300 && access(dev, F_OK) != 0; i++)
        usleep(100000);
    mkdir("/root", 0755);
    if (mount(dev, "/root", "ext4", 0, NULL) != 0) {
        say("cannot mount", dev);
        for (;;)
            pause();
    }
    mount("/dev", "/root/dev", NULL, MS_MOVE, NULL);
    if (chdir("/root") != 0 || mount(".", "/", NULL, MS_MOVE, NULL) != 0 || chroot(".") != 0 ||
        chdir("/") != 0)
        say("cannot switch to", dev);
    execl("/sbin/init", "/sbin/init", (char *)NULL);
    say("cannot run", "/sbin/init");
    for (;;)
        pause();
}
