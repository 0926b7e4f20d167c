// What one monitor cycle and its parts cost on the simulated board, the
// one-second sleep left out. Run it through tools/world.sh (as .ci/bench
// does) so that the readings are the known ones; elsewhere it measures the
// machine it runs on. The instruction counts that the targets are judged by
// come from tools/measure-cycle, not from these timings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config.h"
#include "fan.h"
#include "oled_087.h"
#include "panel_care.h"
#include "readings.h"
#include "screen.h"
#include "sim.h"

// The monitor's own modules are linked in, so what is timed is exactly its
// readings and steps.

namespace {

uint8_t phase = 0;

// Readings, screen step and fan step: main's loop without the sleep.
void Cycle(benchmark::State &state)
{
    for (auto _ : state) {
        float t = Get_cpu_temp(temp_str);
        Get_IP(eth0_ip, wlan0_ip, &settings.interfaces);
        screen_step(&phase);
        fan_step(&settings.fan, fan_curve_duty(&settings.fan, t));
    }
}
BENCHMARK(Cycle);

void ScreenStep(benchmark::State &state)
{
    Get_cpu_temp(temp_str);
    Get_IP(eth0_ip, wlan0_ip, &settings.interfaces);
    for (auto _ : state)
        screen_step(&phase);
}
BENCHMARK(ScreenStep);

void OledRefresh(benchmark::State &state)
{
    for (auto _ : state)
        Oled_refresh();
}
BENCHMARK(OledRefresh);

void DrawWiredLabel(benchmark::State &state)
{
    for (auto _ : state) {
        draw_string(0, 2, "Eth0:               ", 12, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DrawWiredLabel);

void GetCpuTemp(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Get_cpu_temp(temp_str));
}
BENCHMARK(GetCpuTemp);

void GetIP(benchmark::State &state)
{
    for (auto _ : state) {
        Get_IP(eth0_ip, wlan0_ip, &settings.interfaces);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(GetIP);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    // The program's console lines go where a daemon's would cost about the
    // same, /dev/null, line by line as main sets it up; the report goes to
    // the standard output the benchmark was given.
    int report_fd = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (report_fd < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
        perror("ofm-bench");
        return 1;
    }
    close(null_fd);
    static char out_buf[BUFSIZ];
    setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    // Appending: opening the descriptor afresh must not truncate a log file.
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd), std::ios::app);

    // As the program runs on the simulated board: nothing recorded.
    sim::Config config;
    config.record = false;
    sim::reset(config);
    // Start-up as the program makes it: display start, then the fan output.
    panel_start(&settings.panel);
    fan_start(&settings.fan);

    benchmark::ConsoleReporter reporter(isatty(report_fd) ? benchmark::ConsoleReporter::OO_Color
                                                          : benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
