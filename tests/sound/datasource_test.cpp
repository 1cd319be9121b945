// Data sources: choosing the builder by extension, the memory/streaming
// choice, Vorbis and Speex decoding against the libraries, and damaged
// files.
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/settings.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sounddatasource.h"
#include "core/sound/speexdatasource.h"
#include "sound/sound_fixtures.h"
#include "support/logcapture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Runs the sound data sources on encoded tones kept as in-memory files. A test adds bytes to files
// under a name, opens that name with OpenSoundDataSource, and compares what Read returns with a
// reference decode or with the memory copy of the same sound. Offsets and sizes are in bytes while
// the vectors mostly hold 16-bit samples, so factors of two appear throughout. Settings and
// registered builders are global state, which the fixture resets around each test. The damage
// tests build their input by editing encoded streams, partly through the function declared here.
std::string WithGranule(std::string bytes, int page, int64_t granule);

class DataSourceTest : public ::testing::Test {
protected:
    // The registry and the settings outlive a test, so both are emptied before the two builders
    // are registered. Otherwise a setting such as keepogguncompressed, left by an earlier test,
    // would change which kind of source opens.
    void SetUp() override
    {
        TSettings::Clear();
        ClearSoundDataSourceBuilders();
        RegisterOggDataSource();
        RegisterSpeexDataSource();
    }
    void TearDown() override
    {
        files.Clear();
        ClearSoundDataSourceBuilders();
        TSettings::Clear();
    }

    // Reads front to back at growing offsets until a read returns less than a chunk, which is the
    // only sign of the end used here. With the default chunk, 16000 bytes arrive as 10000 and then
    // 6000. When the length is an exact multiple of the chunk, one more read has to return 0 to
    // end the loop.
    std::vector<int16_t> ReadAll(TSoundDataSource& source, uint32_t chunk = 10000)
    {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> buffer(chunk);
        for (uint32_t offset = 0;;) {
            uint32_t n = source.Read(buffer.data(), offset, chunk);
            // The buffer is reused, so only the first n bytes belong to this read; the rest is
            // left over from the one before.
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
            offset += n;
            if (n < chunk)
                break;
        }
        std::vector<int16_t> pcm(bytes.size() / 2);
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }

    MemoryFiles files;
    // Collects log output while the test runs, so that tests of refused files can look for the
    // expected message.
    LogCapture log;
};

TEST_F(DataSourceTest, BuilderIsChosenByExtensionThenByExistingFile)
{
    std::string ogg = EncodeVorbis(Tone(0.3, 22050, 1), 1, 22050);
    std::string spx = EncodeSpeex(Tone(0.3, 8000, 1), SpeexOptions{});
    files.Add("both.ogg", ogg);
    files.Add("both.spx", spx);
    files.Add("voice.spx", spx);
    files.Add("clip.wav.spx", spx);
    files.Add("plain.xyz", "not a sound");

    struct Case {
        const char* name;
        bool speex;  // which kind of source opens, when one does
        bool opens;
    } cases[] = {
        {"both", false, true},        // both present: "ogg" comes first
        {"voice", true, true},        // only the .spx file exists
        {"voice.spx", true, true},    // registered extension
        {"clip.wav", true, true},     // unregistered: ".ogg", then ".spx" appended
        {"missing", false, false},
        {"plain.xyz", false, false},  // exists but no builder takes it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSoundDataSourcePtr source = OpenSoundDataSource(c.name, true);
        EXPECT_EQ(bool(source), c.opens) << c.name;
        // Only a source that opened has a kind to check; in the rows with opens false the speex
        // value is never used.
        if (source) {
            EXPECT_EQ(dynamic_cast<TSpeexDataSource*>(source.get()) != nullptr, c.speex) << c.name;
        }
    }

    // Finding a file and opening it are separate steps: plain.xyz is found by name here although
    // no builder took it in the table above.
    EXPECT_STREQ(FindSoundFile("plain.xyz").c_str(), "plain.xyz");
    EXPECT_STREQ(FindSoundFile("both").c_str(), "both.ogg");
    EXPECT_STREQ(FindSoundFile("voice").c_str(), "voice.spx");
    EXPECT_TRUE(FindSoundFile("missing").IsEmpty());
}

// Both Ogg files are mono at 22050 Hz, so 1.5 s is about 66150 bytes of PCM and 3 s about 132300.
// The limit for keeping a sound in memory has to lie between the two. A change of that limit may
// need other lengths here.
TEST_F(DataSourceTest, ShortSoundsNotStreamedAreHeldInMemory)
{
    files.Add("short.ogg", EncodeVorbis(Tone(1.5, 22050, 1), 1, 22050));
    files.Add("long.ogg", EncodeVorbis(Tone(3.0, 22050, 1), 1, 22050));
    files.Add("short.spx", EncodeSpeex(Tone(1.5, 8000, 1), SpeexOptions{}));

    auto isMem = [](const TSoundDataSourcePtr& s) { return dynamic_cast<TMemDataSource*>(s.get()) != nullptr; };
    EXPECT_TRUE(isMem(OpenSoundDataSource("short.ogg", false)));
    EXPECT_FALSE(isMem(OpenSoundDataSource("short.ogg", true)));
    EXPECT_FALSE(isMem(OpenSoundDataSource("long.ogg", false)));
    EXPECT_TRUE(isMem(OpenSoundDataSource("short.spx", false)));
    // The setting lifts the length limit for sounds that are not streamed. It takes effect at the
    // next open, so the same long.ogg that was refused a memory copy above now gets one.
    TSettings::Set("keepogguncompressed", "1");
    EXPECT_TRUE(isMem(OpenSoundDataSource("long.ogg", false)));
}

TEST_F(DataSourceTest, VorbisSourcesDecodeWhatTheLibraryDecodes)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        std::string bytes = EncodeVorbis(Tone(1.2, 44100, channels), channels, 44100);
        std::vector<int16_t> reference = DecodeVorbis(bytes);
        EXPECT_FALSE(reference.empty());
        files.Add("tone.ogg", bytes);
        for (bool stream : {true, false}) {
            SCOPED_TRACE(testing::Message() << "stream " << stream);
            TSoundDataSourcePtr source = OpenSoundDataSource("tone.ogg", stream);
            EXPECT_TRUE(source);
            // The failure is already recorded. Skipping only this case, rather than asserting,
            // lets the remaining combinations still run.
            if (!source)
                continue;
            EXPECT_EQ(source->GetChannels(), channels);
            EXPECT_EQ(source->GetSampleRate(), 44100);
            // The reference counts samples over both channels and GetSize counts bytes. For 1.2 s
            // of stereo at 44100 Hz that is 52920 frames, 105840 samples and 211680 bytes.
            EXPECT_EQ(source->GetSize(), reference.size() * 2);
            EXPECT_NEAR(source->GetLength(), double(reference.size() / channels) / 44100.0, 1e-3);
            // A chunk of 7776 bytes is a whole number of frames for mono and stereo alike (1944
            // stereo frames), so this test never splits a frame between two reads.
            EXPECT_EQ(ReadAll(*source, 7776), reference) << channels << " channels, stream " << stream;
        }
    }
}

TEST_F(DataSourceTest, VorbisReadAtAnotherOffsetSeeks)
{
    std::string bytes = EncodeVorbis(Tone(3.0, 22050, 2), 2, 22050);
    std::vector<int16_t> reference = DecodeVorbis(bytes);
    files.Add("seek.ogg", bytes);
    TSoundDataSourcePtr source = OpenSoundDataSource("seek.ogg", true);
    // The source must be the decoding one. A memory copy would pass every check below without any
    // seeking.
    ASSERT_TRUE(dynamic_cast<TOggDataSource*>(source.get()));
    std::vector<int16_t> chunk(2000);
    // Forward, then back to 0 (restart), then a jump ahead.
    for (uint32_t offset : {0u, 4000u, 0u, 100000u, 8000u}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        // 4000 bytes are 1000 stereo frames and fill the 2000 samples of chunk exactly. In the
        // comparison a byte offset is halved to index samples, so offset 100000 starts at sample
        // 50000. The last offset, 8000, goes backwards to a place other than the start.
        EXPECT_EQ(source->Read(chunk.data(), offset, 4000), 4000u);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), reference.begin() + offset / 2)) << offset;
    }
}

// Offsets and counts that are not whole sample frames: every Vorbis source
// (streamed, decoding from its in-memory file, on damaged pages that make
// it seek by decoding) hands out exactly the bytes the whole decode (the
// memory copy) has there. A read going on where the last one ended
// inside a frame continues that frame.
TEST_F(DataSourceTest, VorbisReadsAtOffsetsInsideFramesHandOutTheBytesAsked)
{
    struct Read {
        uint32_t offset, count;
    };
    // The order matters. The first five reads each start where the one before ended (1+1=2, 2+3=5,
    // 5+4000=4005, 4005+7=4012), then the source has to go back to 3. Likewise 100001+4095=104096
    // leads into the next two reads. The furthest byte needed is 169635, and 5 s of mono gives
    // 220500.
    const Read reads[] = {{1, 1}, {2, 3}, {5, 4000}, {4005, 7}, {4012, 1}, {3, 9}, {100001, 4095},
                          {104096, 2}, {104098, 65537}, {77777, 3}, {0, 6}};
    for (int channels : {1, 2}) {
        const std::string clean = EncodeVorbis(Tone(5.0, 22050, channels), channels, 22050);
        // The second and third cases must both end up decoding on demand, by different routes: one
        // is not streamed but too long for a memory copy, the other is streamed with the granule
        // of its next to last page set to zero.
        const struct {
            const char* what;
            std::string bytes;
            bool stream;
        } cases[] = {
            {"streamed", clean, true},
            {"from its in-memory file", clean, false},
            {"damaged pages, streamed", WithGranule(clean, -2, 0), true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(channels) + " channels");
            files.Add("odd.ogg", c.bytes);
            // The whole decode: the memory copy.
            TSettings::Set("keepogguncompressed", "1");
            TSoundDataSourcePtr memory = OpenSoundDataSource("odd.ogg", false);
            EXPECT_TRUE(dynamic_cast<TMemDataSource*>(memory.get()));
            if (!dynamic_cast<TMemDataSource*>(memory.get()))
                continue;
            std::vector<uint8_t> whole(size_t(memory->GetSize()));
            EXPECT_EQ(memory->Read(whole.data(), 0, uint32_t(whole.size())), whole.size());
            // Turned off again before the second open, since with the setting on the unstreamed
            // case would give another memory copy and the test would compare it with itself.
            TSettings::Set("keepogguncompressed", "0");
            TSoundDataSourcePtr source = OpenSoundDataSource("odd.ogg", c.stream);
            EXPECT_TRUE(dynamic_cast<TOggDataSource*>(source.get()));
            if (!dynamic_cast<TOggDataSource*>(source.get()))
                continue;
            // (Damaged pages may declare more than they decode to.)
            EXPECT_GE(source->GetSize(), whole.size());
            if (source->GetSize() < whole.size())
                continue;
            // Has to hold the largest count in reads, 65537 bytes.
            std::vector<uint8_t> buffer(70000);
            for (const Read& r : reads) {
                SCOPED_TRACE(testing::Message() << "at " << r.offset);
                EXPECT_LT(r.offset + r.count, whole.size());
                if (r.offset + r.count >= whole.size())
                    continue;
                EXPECT_EQ(source->Read(buffer.data(), r.offset, r.count), r.count) << "at " << r.offset;
                EXPECT_EQ(std::memcmp(buffer.data(), whole.data() + r.offset, r.count), 0) << "at " << r.offset;
            }
            // The last bytes, from inside the last frame.
            const uint32_t size = uint32_t(whole.size());
            // Asks for 100 bytes where 3 are left, so the read has to be cut short at the end of
            // the decoded data. That holds for the damaged pages too, where GetSize may be larger
            // than this.
            EXPECT_EQ(source->Read(buffer.data(), size - 3, 100), 3u);
            EXPECT_EQ(std::memcmp(buffer.data(), whole.data() + size - 3, 3), 0);
        }
    }
}

TEST_F(DataSourceTest, MemorySourceReadsStopAtItsEnd)
{
    files.Add("m.ogg", EncodeVorbis(Tone(0.5, 22050, 1), 1, 22050));
    TSoundDataSourcePtr source = OpenSoundDataSource("m.ogg", false);
    ASSERT_TRUE(dynamic_cast<TMemDataSource*>(source.get()));
    uint32_t size = uint32_t(source->GetSize());
    std::vector<uint8_t> buffer(1000);
    // Three positions around the end: 10 bytes before it, exactly on it, and beyond it. In the
    // last one, size minus offset would wrap around in unsigned arithmetic, so the source has to
    // compare before it subtracts.
    EXPECT_EQ(source->Read(buffer.data(), size - 10, 1000), 10u);
    EXPECT_EQ(source->Read(buffer.data(), size, 1000), 0u);
    EXPECT_EQ(source->Read(buffer.data(), size + 5000, 1000), 0u);
}

TEST_F(DataSourceTest, BytesThatAreNoVorbisAreRefusedWithTheLogLine)
{
    files.Add("noise.ogg", RandomBytes(5000, 7));
    files.Add("empty.ogg", "");
    for (const char* name : {"noise.ogg", "empty.ogg"})
        for (bool stream : {true, false})
            EXPECT_FALSE(OpenSoundDataSource(name, stream)) << name;
    // Checked once after the four attempts, so it shows that the message was logged, not that each
    // refusal logged it.
    EXPECT_TRUE(log.Contains("OGG file could not be opened"));
}

TEST_F(DataSourceTest, DamagedVorbisEndsCleanly)
{
    std::string bytes = EncodeVorbis(Tone(2.0, 22050, 2), 2, 22050);
    std::vector<int16_t> reference = DecodeVorbis(bytes);
    // Scribble over the middle of the stream and cut its tail.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300; ++i)
        bytes[i] = char(i * 31);
    // Cut only after the scribbling, whose position is taken from the full length. Half of the
    // stream comes before the scribble, and the cut at three quarters keeps some of what follows
    // it.
    bytes.resize(bytes.size() * 3 / 4);
    files.Add("damaged.ogg", bytes);
    TSoundDataSourcePtr source = OpenSoundDataSource("damaged.ogg", true);
    if (!source)
        return;  // refused at open: also clean
    std::vector<int16_t> pcm = ReadAll(*source, 4096);
    // The declared size is only a loose limit for a damaged stream, so four chunks of slack are
    // allowed. The main point is that ReadAll came to an end at all.
    EXPECT_LE(pcm.size() * 2, source->GetSize() + 4096 * 4);
    EXPECT_LT(pcm.size(), reference.size());
}

// Sets the granule position of the page-th Ogg page (counted from 0; -1:
// the last, -2 the one before) and its checksum again, so the page is read as intact.
std::string WithGranule(std::string bytes, int page, int64_t granule)
{
    // Walks the pages by their own lengths. An Ogg page has a 27-byte header whose last byte
    // counts the segments, then one length byte for each segment, then the body. Two segments of
    // 255 and 10 bytes make a page of 27+2+265=294 bytes.
    std::vector<size_t> starts;
    for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        starts.push_back(at);
        const size_t segments = uint8_t(bytes[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += uint8_t(bytes[at + 27 + i]);
        at += 27 + segments + body;
    }
    // Page -1 becomes the index size-1, and so on. A page number outside the stream makes at()
    // throw instead of letting the function write to a wrong place.
    const size_t at = starts.at(page < 0 ? starts.size() - size_t(-page) : size_t(page));
    // The granule position fills bytes 6 to 13 of the page header, lowest byte first: 700 is
    // stored as BC 02 followed by six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[at + 6 + size_t(i)] = char(uint64_t(granule) >> (8 * i));
    ogg_page view;
    const size_t header = 27 + uint8_t(bytes[at + 26]);
    size_t body = 0;
    for (size_t i = 27; i < header; ++i)
        body += uint8_t(bytes[at + i]);
    // The view points into the string itself, so the checksum is written straight into the bytes
    // that are returned.
    view.header = reinterpret_cast<unsigned char*>(&bytes[at]);
    view.header_len = long(header);
    view.body = reinterpret_cast<unsigned char*>(&bytes[at + header]);
    view.body_len = long(body);
    // Has to come after the granule is written, because the checksum covers the header too. With
    // the old checksum libogg would drop the page, and the test would exercise a lost page instead
    // of a wrong position.
    ogg_page_checksum_set(&view);
    return bytes;
}

// A streamed source of a damaged stream hands out, for any read, the bytes
// the in-memory copy (the stream decoded once from its start) holds at that
// offset, or fewer: never data from another place.
TEST_F(DataSourceTest, DamagedVorbisStreamNeverHandsOutDataFromElsewhere)
{
    const std::string clean = EncodeVorbis(Tone(6.0, 22050, 1), 1, 22050);
    std::string scribbled = clean;
    // Unlike WithGranule, this leaves the checksum as it was, so libogg meets a page that no
    // longer matches it.
    for (size_t i = scribbled.size() / 2; i < scribbled.size() / 2 + 40; ++i)
        scribbled[i] = char(i * 131 + 7);
    // The clean stream holds 6 s at 22050 Hz, or 132300 frames. A last granule of 200000 therefore
    // promises more than there is and 700 much less, while 1000000 on an earlier page puts it far
    // past the real end.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"scribbled in the middle", scribbled},
        {"cut short", clean.substr(0, clean.size() * 3 / 5)},
        {"last granule far beyond the data", WithGranule(clean, -1, 200000)},
        {"last granule short of the data", WithGranule(clean, -1, 700)},
        {"a middle granule of zero", WithGranule(clean, -2, 0)},
        {"a middle granule far ahead", WithGranule(clean, -2, 1000000)},
        {"a first audio granule far ahead", WithGranule(clean, 2, 1000000)},
    };
    std::vector<uint8_t> a(4096), b(4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files.Add("damaged.ogg", c.bytes);
        TSettings::Set("keepogguncompressed", "1");
        TSoundDataSourcePtr streamed = OpenSoundDataSource("damaged.ogg", true);
        TSoundDataSourcePtr memory = OpenSoundDataSource("damaged.ogg", false);
        // Damage may lead to a refusal, but then the streamed and the unstreamed open have to
        // agree on it.
        EXPECT_EQ(bool(streamed), bool(memory));
        if (bool(streamed) != bool(memory))
            continue;
        if (!streamed)
            continue;
        EXPECT_TRUE(dynamic_cast<TMemDataSource*>(memory.get()));
        if (!dynamic_cast<TMemDataSource*>(memory.get()))
            continue;
        const uint32_t total = uint32_t(memory->GetSize()) & ~1u;
        // The offsets are even, so reads start on a whole mono sample. They go forward, return to
        // 0 after the middle has been visited, and then jump again, so positions worked out from
        // wrong granules get a chance to show.
        for (uint32_t offset : {0u, 1468u, 4096u, total / 2 & ~1u, 0u, total / 3 & ~1u, total - 2, 40000u}) {
            const uint32_t fromStream = streamed->Read(a.data(), offset, 4096);
            const uint32_t fromMemory = memory->Read(b.data(), offset, 4096);
            EXPECT_LE(fromStream, fromMemory) << "at " << offset;
            // Only what the stream handed out is compared. Bytes after that in a are left from an
            // earlier read and mean nothing.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), fromStream), 0) << "at " << offset;
        }
    }
}

TEST_F(DataSourceTest, SpeexSizeComesFromTheWaveSizeHeaderElseTheLastGranule)
{
    uint32_t declared = 0;
    files.Add("sized.spx", EncodeSpeex(Tone(1.0, 8000, 1), SpeexOptions{}, &declared));
    SpeexOptions unsized;
    unsized.waveSize = false;
    files.Add("unsized.spx", EncodeSpeex(Tone(1.0, 8000, 1), unsized));
    // As an encoder writes it: the last page counts the samples of the
    // input, not the whole last packet.
    unsized.lastGranule = 7900;
    files.Add("encoder.spx", EncodeSpeex(Tone(0.9875, 8000, 1), unsized));
    // Without any page that states a granule position.
    unsized.lastGranule = 0;
    // With neither a size header nor a granule the size is unknown and reported as 2147483647, the
    // largest signed 32-bit value. Code that uses such a source has to rely on the short read to
    // find the end.
    files.Add("nogranule.spx", EncodeSpeex(Tone(1.0, 8000, 1), unsized));

    TSoundDataSourcePtr sized = OpenSoundDataSource("sized.spx", true);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->GetSize(), declared);
    EXPECT_EQ(sized->GetSampleRate(), 8000);
    EXPECT_EQ(sized->GetChannels(), 1);
    // Half a sample per byte, as the sound is 16-bit mono, divided by the rate.
    EXPECT_DOUBLE_EQ(sized->GetLength(), declared * 0.5 / 8000);
    EXPECT_EQ(ReadAll(*sized).size() * 2, declared);

    struct Case {
        const char* name;
        uint64_t size;
        double length;
    } cases[] = {
        {"unsized.spx", 16000, 1.0},
        {"encoder.spx", 15800, 0.9875},
        {"nogranule.spx", 2147483647u, 2147483647 * 0.5 / 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSoundDataSourcePtr source = OpenSoundDataSource(c.name, true);
        EXPECT_TRUE(source) << c.name;
        if (!source)
            continue;
        EXPECT_EQ(source->GetSize(), c.size) << c.name;
        EXPECT_DOUBLE_EQ(source->GetLength(), c.length) << c.name;
        // The audio itself ends where the packets end, with a short read.
        EXPECT_EQ(ReadAll(*source).size() * 2, declared) << c.name;
    }
}

TEST_F(DataSourceTest, SpeexFramesLandAtTheirPlaceInThePacket)
{
    uint32_t declared = 0;
    SpeexOptions options;
    // A packet of three stereo frames decodes to 3 x 160 x 2 samples, or 1920 bytes. Were a frame
    // written at the wrong place in it, some 160-frame stretch would stay silent, which is what
    // the loop below looks for.
    options.channels = 2;
    options.framesPerPacket = 3;
    files.Add("stereo.spx", EncodeSpeex(Tone(1.0, 8000, 2, 300.0), options, &declared));
    TSoundDataSourcePtr source = OpenSoundDataSource("stereo.spx", true);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetChannels(), 2);
    std::vector<int16_t> pcm = ReadAll(*source);
    ASSERT_EQ(pcm.size() * 2, declared);
    // A steady tone: every frame of every packet (160 stereo frames each)
    // carries sound in both channels, once the decoder has settled.
    const size_t frameSamples = 160 * 2;
    // Leaves out the first three frames, while the decoder settles, and the last two, where the
    // tone may already have ended inside a packet.
    for (size_t f = 3; f + 1 < pcm.size() / frameSamples - 1; ++f) {
        double left = 0, right = 0;
        for (size_t i = 0; i < 160; ++i) {
            left += std::abs(pcm[f * frameSamples + 2 * i]);
            right += std::abs(pcm[f * frameSamples + 2 * i + 1]);
        }
        // The mean of absolute values over a whole frame is used because single samples of a tone
        // pass through zero.
        EXPECT_GT(left / 160, 500) << "frame " << f;
        EXPECT_GT(right / 160, 500) << "frame " << f;
    }
}

TEST_F(DataSourceTest, SpeexReadFromZeroAgainStartsOver)
{
    SpeexOptions options;
    options.channels = 2;
    files.Add("again.spx", EncodeSpeex(Tone(0.6, 8000, 2), options));
    TSoundDataSourcePtr source = OpenSoundDataSource("again.spx", true);
    ASSERT_TRUE(source);
    std::vector<int16_t> first = ReadAll(*source);
    // The first pass left the source at its end, so this one starts with a jump back to offset 0.
    // Speex carries decoder state from frame to frame, so equal output needs that state to start
    // afresh as well as the file position.
    std::vector<int16_t> second = ReadAll(*source);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST_F(DataSourceTest, SpeexHeadersAreCheckedBeforeAnythingIsSized)
{
    // Only the header fields are altered; the packets still hold an ordinary mono tone. So the
    // 200-channel row also decodes mono packets into a stereo source.
    struct Case {
        int headerChannels;
        int headerFramesPerPacket;
        bool opens;
        int channels;
    } cases[] = {
        {200, 1, true, 2},      // any count but 1 is stereo
        {1, 0, true, 1},        // 0 frames per packet reads as 1
        {1, 11, false, 0},      // beyond the bound
        {1, 100000, false, 0},
        {1, -2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.headerChannels << "/" << c.headerFramesPerPacket);
        SpeexOptions options;
        options.headerChannels = c.headerChannels;
        options.headerFramesPerPacket = c.headerFramesPerPacket;
        files.Add("h.spx", EncodeSpeex(Tone(0.4, 8000, 1), options));
        TSoundDataSourcePtr source = OpenSoundDataSource("h.spx", true);
        EXPECT_EQ(bool(source), c.opens) << c.headerChannels << "/" << c.headerFramesPerPacket;
        if (source) {
            EXPECT_EQ(source->GetChannels(), c.channels);
            // No result is compared; the read is there to run the decoder with sizes taken from
            // the altered header.
            ReadAll(*source);  // decodes inside the packet buffer (ASan)
        }
    }
    EXPECT_TRUE(log.Contains("Speex file could not be opened"));
}

TEST_F(DataSourceTest, SpeexFilesThatAreNoSpeexAreRefused)
{
    std::string good = EncodeSpeex(Tone(0.5, 8000, 1), SpeexOptions{});
    std::string corrupt = good;
    // Changes every seventh byte of the second half. XOR with a nonzero value alters each byte it
    // touches, and the headers at the front stay as encoded.
    for (size_t i = good.size() / 2; i < good.size(); i += 7)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    files.Add("noise.spx", RandomBytes(3000, 3));
    files.Add("vorbis.spx", EncodeVorbis(Tone(0.5, 22050, 1), 1, 22050));
    files.Add("corrupt.spx", corrupt);
    EXPECT_FALSE(OpenSoundDataSource("noise.spx", true));
    // This is a well-formed Ogg stream, so recognising the container is not enough; the first
    // packet has to be a Speex header.
    EXPECT_FALSE(OpenSoundDataSource("vorbis.spx", true));
    // A damaged body opens (the header is intact) and reads to a clean end.
    TSoundDataSourcePtr source = OpenSoundDataSource("corrupt.spx", true);
    ASSERT_TRUE(source);
    EXPECT_LE(ReadAll(*source).size() * 2, source->GetSize());
}

}  // namespace
