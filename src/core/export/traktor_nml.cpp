// The Traktor NML collection (version 19 layout). LOCATION splits the path into VOLUME, DIR
// (every folder followed by "/:") and FILE; INFO's BITRATE is bits per second, FILESIZE
// kilobytes, PLAYTIME whole seconds; MUSICAL_KEY VALUE is 0-11 for C..B major and 12-23 for
// C..B minor; a CUE_V2 of TYPE 4 is a grid marker, its START in milliseconds. The playlist names
// its entries by PRIMARYKEY, the volume followed by DIR and FILE.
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

std::string traktor_nml(const std::vector<ExportTrack>& tracks, const std::string& playlist) {
    using namespace detail;
    QByteArray bytes;  // written as UTF-8, which the declaration then names
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement("NML");
    w.writeAttribute("VERSION", "19");
    w.writeEmptyElement("HEAD");
    w.writeAttribute("COMPANY", ORGANIZATION_NAME);
    w.writeAttribute("PROGRAM", APP_NAME);
    w.writeStartElement("COLLECTION");
    w.writeAttribute("ENTRIES", QString::number(tracks.size()));
    std::vector<QString> keys;
    for (const ExportTrack& t : tracks) {
        const TrackResult& r = t.record;
        const NmlLocation loc = nml_location(r.path);
        keys.push_back(q(loc.volume + loc.dir + loc.file));
        w.writeStartElement("ENTRY");
        w.writeAttribute("TITLE", q(t.title));
        w.writeAttribute("ARTIST", q(t.artist));
        w.writeEmptyElement("LOCATION");
        w.writeAttribute("DIR", q(loc.dir));
        w.writeAttribute("FILE", q(loc.file));
        w.writeAttribute("VOLUME", q(loc.volume));
        w.writeAttribute("VOLUMEID", q(loc.volume));
        if (!t.album.empty()) {
            w.writeEmptyElement("ALBUM");
            w.writeAttribute("TITLE", q(t.album));
        }
        w.writeEmptyElement("INFO");
        if (r.quality.bitrate) w.writeAttribute("BITRATE", QString::number(*r.quality.bitrate));
        w.writeAttribute("GENRE", q(t.genre));
        w.writeAttribute("COMMENT", q(energy_comment(t)));
        const auto key = record_key(r);
        if (key) w.writeAttribute("KEY", q(short_key_name(*key)));
        if (auto seconds = track_seconds(r)) {
            w.writeAttribute("PLAYTIME", QString::number(dsp::round_to_int(*seconds)));
            w.writeAttribute("PLAYTIME_FLOAT", fixed(*seconds, 6));
        }
        if (t.size_bytes) w.writeAttribute("FILESIZE", QString::number(dsp::round_to_int(static_cast<double>(*t.size_bytes) / 1024.0)));
        if (r.bpm) {
            w.writeEmptyElement("TEMPO");
            w.writeAttribute("BPM", fixed(r.grid_bpm.value_or(*r.bpm), 6));
            // Quality 100: the tempo is the analysis' own, not a guess from a tag.
            w.writeAttribute("BPM_QUALITY", "100.000000");
        }
        if (key) {
            w.writeEmptyElement("MUSICAL_KEY");
            w.writeAttribute("VALUE", QString::number(key->root + (key->minor ? 12 : 0)));
        }
        if (r.grid_first_downbeat) {
            w.writeEmptyElement("CUE_V2");
            w.writeAttribute("NAME", "AutoGrid");
            w.writeAttribute("DISPL_ORDER", "0");
            w.writeAttribute("TYPE", "4");
            w.writeAttribute("START", fixed(*r.grid_first_downbeat * 1000.0, 6));
            w.writeAttribute("LEN", "0.000000");
            w.writeAttribute("REPEATS", "-1");
            w.writeAttribute("HOTCUE", "-1");
        }
        w.writeEndElement();  // ENTRY
    }
    w.writeEndElement();  // COLLECTION

    w.writeStartElement("PLAYLISTS");
    w.writeStartElement("NODE");
    w.writeAttribute("TYPE", "FOLDER");
    w.writeAttribute("NAME", "$ROOT");
    w.writeStartElement("SUBNODES");
    w.writeAttribute("COUNT", "1");
    w.writeStartElement("NODE");
    w.writeAttribute("TYPE", "PLAYLIST");
    w.writeAttribute("NAME", q(playlist));
    w.writeStartElement("PLAYLIST");
    w.writeAttribute("ENTRIES", QString::number(tracks.size()));
    w.writeAttribute("TYPE", "LIST");
    for (const QString& key : keys) {
        w.writeStartElement("ENTRY");
        w.writeEmptyElement("PRIMARYKEY");
        w.writeAttribute("TYPE", "TRACK");
        w.writeAttribute("KEY", key);
        w.writeEndElement();
    }
    w.writeEndElement();  // PLAYLIST
    w.writeEndElement();  // NODE
    w.writeEndElement();  // SUBNODES
    w.writeEndElement();  // NODE
    w.writeEndElement();  // PLAYLISTS
    w.writeEndElement();  // NML
    w.writeEndDocument();
    return bytes.toStdString();
}

}  // namespace sorvana::core
