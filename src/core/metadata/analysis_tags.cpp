// Writing the analysis results (Camelot key, BPM, energy) into a file's own tags, in place,
// and stripping every tag. GUI thread.
#include "core/metadata/analysis_tags.h"
#include "core/camelot/camelot.h"
#include "core/metadata/safe_files.h"
#include "core/metadata/safe_write.h"
#include "core/metadata/tag_families.h"
#include "core/models/user_error.h"
#include "core/models/user_messages.h"

#include "dsp/rounding.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <vector>

namespace sorvana::core {

using namespace detail;

using namespace TagLib;

namespace {
// Key, BPM and energy frames, with room for the padding a tag writer adds.
constexpr std::uint64_t TAG_GROWTH_BOUND = 256 * 1024;

// "127.50": two decimals, halves to even like every rounding the product shows; a point
// whatever the locale says.
std::string bpm_decimal_text(double bpm) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, dsp::round_half_even(bpm, 2), std::chars_format::fixed, 2);
    return std::string(text, end.ptr);
}
}  // namespace

void write_tags(TrackResult& track, EnergyTarget energy_target, const TagStyle& style) {
    if (!track.analyzed()) throw UserError(messages::NOT_ANALYSED);
    AnalysisTexts t;
    t.key = style.key_notation == TagKeyNotation::Camelot ? track.camelot : key_tag_text(track.camelot, style.key_notation);
    t.bpm = dsp::round_to_int(*track.bpm);
    t.bpm_text = std::to_string(t.bpm);
    if (style.bpm_decimals) t.bpm_decimal_text = bpm_decimal_text(*track.bpm);
    t.energy_text = std::to_string(*track.energy);
    t.marker = "Energy: " + t.energy_text;
    t.target = energy_target;
    t.marker_in_main_comment = style.energy_in_main_comment;
    t.replaced = track.replaced_by_marker;

    taglib_support::TagEditors editors;
    editors.replaced = {"TKEY", "TBPM", "INITIALKEY", "BPM", "ENERGY", "tmpo", "----:com.apple.iTunes:initialkey",
                        "----:com.apple.iTunes:ENERGY", "----:com.apple.iTunes:BPM"};
    if (energy_target == EnergyTarget::Artist) editors.replaced.insert({"TPE1", "ARTIST", "\u00a9ART"});
    if (energy_target == EnergyTarget::Label) editors.replaced.insert({"TPUB", "LABEL", "----:com.apple.iTunes:LABEL"});
    editors.id3 = [&](ID3v2::Tag& tag) { write_id3_energy(tag, t); };
    editors.mp4 = [&](MP4::Tag& tag) { write_mp4_analysis(tag, t); };
    editors.xiph = [&](Ogg::XiphComment& comment, FLAC::File*) {
        comment.addField("INITIALKEY", taglib_support::to_tl(t.key), true);
        // BPM is free text here: the decimals, when wanted, replace the whole number.
        comment.addField("BPM", taglib_support::to_tl(t.bpm_decimal_text.empty() ? t.bpm_text : t.bpm_decimal_text), true);
        write_mapping_energy(comment, t);
    };
    if (!taglib_support::edit_tags(track.path, TAG_GROWTH_BOUND, editors)) {
        throw UserError(messages::tag_writing_unsupported(path_text(track.path.extension())));
    }
    track.replaced_by_marker = std::move(t.replaced);
    track.status = TrackStatus::TagsWritten;
}

namespace {

bool xiph_has_tags(Ogg::XiphComment* comment) {
    return comment && (comment->fieldCount() > 0 || !comment->pictureList().isEmpty());
}

bool has_tags(File* file) {
    if (auto* f = dynamic_cast<MPEG::File*>(file)) return f->hasID3v2Tag() || f->hasID3v1Tag() || f->hasAPETag();
    if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) return f->hasID3v2Tag() || f->hasInfoTag();
    if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) return f->hasID3v2Tag();
    if (auto* f = dynamic_cast<MP4::File*>(file)) return f->hasMP4Tag();
    if (auto* f = dynamic_cast<FLAC::File*>(file)) {
        // Stripping leaves an empty comment block (vendor only) behind: that counts as no tags.
        return xiph_has_tags(f->xiphComment()) || !f->pictureList().isEmpty() || f->hasID3v2Tag() ||
               f->hasID3v1Tag();
    }
    if (auto* comment = dynamic_cast<Ogg::XiphComment*>(file->tag())) return xiph_has_tags(comment);
    return file->tag() && !file->tag()->isEmpty();
}

// Strips every tag block of a recognised file; the audio and technical headers stay.
void strip_tags(File* file) {
    if (auto* mpeg = dynamic_cast<MPEG::File*>(file)) {
        taglib_support::require_saved(mpeg->strip(MPEG::File::AllTags));
    } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(file)) {
        wav->strip();
    } else if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(file)) {
        // AIFF has no strip: an emptied tag makes the save drop the ID3 chunk.
        // Pointers are copied out first: a copy of TagLib's own list would share its auto-delete.
        auto* tag = aiff->tag();
        const std::vector<ID3v2::Frame*> frames(tag->frameList().begin(), tag->frameList().end());
        for (auto* frame : frames) tag->removeFrame(frame, true);
        taglib_support::require_saved(aiff->save());
    } else if (auto* mp4 = dynamic_cast<MP4::File*>(file)) {
        taglib_support::require_saved(mp4->strip());
    } else if (auto* flac = dynamic_cast<FLAC::File*>(file)) {
        flac->strip(FLAC::File::XiphComment | FLAC::File::ID3v1 | FLAC::File::ID3v2);
        flac->removePictures();
        taglib_support::require_saved(flac->save());
    } else if (auto* comment = dynamic_cast<Ogg::XiphComment*>(file->tag())) {
        comment->removeAllFields();
        comment->removeAllPictures();
        taglib_support::require_saved(file->save());
    } else {
        file->setProperties(PropertyMap());
        taglib_support::require_saved(file->save());
    }
}

}  // namespace

void remove_all_tags(const std::filesystem::path& path) {
    const auto unrecognised = [&] {
        const std::string ext = path_text(path.extension());
        return UserError(messages::tags_unreadable(ext));
    };
    {
        // A file without tags needs no write access: probe it read-only first.
        const auto detected = taglib_support::detect_file(path, false, false);
        if (!detected.file) throw unrecognised();
        if (!has_tags(detected.file.get())) return;
    }
    safe_files::change_through_copy(
        path, TAG_GROWTH_BOUND,
        [&](IOStream& copy) {
            const auto file = taglib_support::recognise(&copy, false);
            if (!file) throw unrecognised();
            if (!file->isValid()) taglib_support::fail_invalid(taglib_support::container_name(file.get()));
            strip_tags(file.get());
        },
        [](IOStream& original, IOStream& copy) {
            const auto before = taglib_support::recognise(&original, true);
            const auto after = taglib_support::recognise(&copy, true);
            taglib_support::check_rewrite(before.get(), after.get());
        });
}

}  // namespace sorvana::core
