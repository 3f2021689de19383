// A private PulseAudio daemon for playback tests: started in a private runtime folder with one
// null sink (a silent "loudspeaker" whose monitor can be recorded), and pointed to by this
// process's environment, so Qt Multimedia created afterwards talks to it. Stopped at exit.
// Tests skip with `skip_reason()` when no daemon can start.
#pragma once

#include <string>
#include <vector>

namespace sorvana::test {

class AudioDaemon {
public:
    // The process-wide daemon, started on first use (before any QMediaDevices exists).
    static AudioDaemon& instance();

    bool running() const { return running_; }
    std::string skip_reason() const { return "no PulseAudio daemon could start here: " + failure_; }
    static constexpr const char* SINK = "sorvana_test";
    static constexpr const char* SINK_DESCRIPTION = "Sorvana Test Output";

    // Runs pactl against this daemon; returns its exit status (output in `out`).
    int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;
    // Loads another null sink; returns its module index, or -1.
    int load_sink(const std::string& name, const std::string& description) const;
    bool unload_module(int index) const;
    // Peak absolute sample (16-bit) recorded from a sink's monitor for about `ms` milliseconds.
    int monitor_peak(const std::string& sink, int ms) const;

    ~AudioDaemon();

private:
    AudioDaemon();
    bool running_ = false;
    std::string failure_;
    std::string runtime_dir_;
    long long pid_ = -1;
};

}  // namespace sorvana::test
