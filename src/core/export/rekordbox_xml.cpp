// The rekordbox XML collection. Field names, units and encodings follow the published
// "rekordbox xml format" list (cdn.rekordbox.com/files/20200410160904/xml_format_list.pdf):
// Location is a "file://localhost/" URI, TotalTime whole seconds, BitRate kbps, SampleRate Hz,
// Size bytes; a TEMPO's Inizio is the seconds of a downbeat, Battito the beat of the bar it is.
#include "core/base/app_info.h"
#include "core/export/export_internal.h"
#include "dsp/rounding.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>


namespace sorvana::core {

namespace {

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

QString fixed(double v, int decimals) { return q(dsp::fixed_decimal(v, decimals)); }

}  // namespace

std::string rekordbox_xml(const std::vector<ExportTrack>& tracks, const std::string& playlist) {
    using namespace detail;
    QByteArray bytes;  // written as UTF-8, which the declaration then names
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement("DJ_PLAYLISTS");
    w.writeAttribute("Version", "1.0.0");
    w.writeEmptyElement("PRODUCT");
    w.writeAttribute("Name", APP_NAME);
    w.writeAttribute("Version", APP_VERSION);
    w.writeAttribute("Company", ORGANIZATION_NAME);
    w.writeStartElement("COLLECTION");
    w.writeAttribute("Entries", QString::number(tracks.size()));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const ExportTrack& t = tracks[i];
        const TrackResult& r = t.record;
        w.writeStartElement("TRACK");
        w.writeAttribute("TrackID", QString::number(i + 1));
        w.writeAttribute("Name", q(t.title));
        w.writeAttribute("Artist", q(t.artist));
        w.writeAttribute("Album", q(t.album));
        w.writeAttribute("Genre", q(t.genre));
        if (!r.quality.codec.empty()) w.writeAttribute("Kind", q(r.quality.codec + " File"));
        if (t.size_bytes) w.writeAttribute("Size", QString::number(*t.size_bytes));
        if (auto seconds = track_seconds(r)) w.writeAttribute("TotalTime", QString::number(dsp::round_to_int(*seconds)));
        if (r.bpm) w.writeAttribute("AverageBpm", fixed(*r.bpm, 2));
        if (r.quality.bitrate) w.writeAttribute("BitRate", QString::number(dsp::round_to_int(static_cast<double>(*r.quality.bitrate) / 1000.0)));
        if (r.quality.sample_rate) w.writeAttribute("SampleRate", QString::number(*r.quality.sample_rate));
        w.writeAttribute("Comments", q(energy_comment(t)));
        if (auto key = record_key(r)) w.writeAttribute("Tonality", q(short_key_name(*key)));
        w.writeAttribute("Location", q(file_uri(r.path)));
        for (const GridSegment& s : r.grid_segments) {
            w.writeEmptyElement("TEMPO");
            w.writeAttribute("Inizio", fixed(s.start, 3));
            w.writeAttribute("Bpm", fixed(s.bpm, 2));
            w.writeAttribute("Metro", QString("%1/4").arg(s.beats_per_bar));
            w.writeAttribute("Battito", "1");
        }
        w.writeEndElement();
    }
    w.writeEndElement();  // COLLECTION

    // One playlist of the exported tracks, by TrackID (KeyType 0).
    w.writeStartElement("PLAYLISTS");
    w.writeStartElement("NODE");
    w.writeAttribute("Type", "0");
    w.writeAttribute("Name", "ROOT");
    w.writeAttribute("Count", "1");
    w.writeStartElement("NODE");
    w.writeAttribute("Name", q(playlist));
    w.writeAttribute("Type", "1");
    w.writeAttribute("KeyType", "0");
    w.writeAttribute("Entries", QString::number(tracks.size()));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        w.writeEmptyElement("TRACK");
        w.writeAttribute("Key", QString::number(i + 1));
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();  // PLAYLISTS
    w.writeEndElement();  // DJ_PLAYLISTS
    w.writeEndDocument();
    return bytes.toStdString();
}

}  // namespace sorvana::core
