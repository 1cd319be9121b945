// The COLLADA reader: the root checks, number parsing, sources, geometry
// (vertex sharing, primitive kinds, registration names, every truncation),
// skins, effects and materials, scenes and skeletons, animations, and a
// sub-asset loaded through the asset manager.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/base/xmlparse.h"
#include "core/file/path.h"
#include "core/model/containerfile.h"
#include "core/model/daedocument.h"
#include "core/model/daefile.h"
#include "core/model/effects3d.h"
#include "core/model/model.h"
#include "core/model/quaternion.h"
#include "core/model/skinmesh.h"
#include "core/render/surfacetexture.h"
#include "support/daefixture.h"
#include "support/logcapture.h"
#include "support/nullrenderer.h"
#include "support/p3dfixture.h"

namespace TR50 {
namespace {

using TR50Test::DaeDocumentText;
using TR50Test::DaeGeometry;
using TR50Test::DaeSource;
using TR50Test::DaeTriangles;
using TR50Test::DaeXyz;

// Each test gets a cleared file index, the container kinds and model effects registered again, and
// a null renderer of its own, whose manager is the one the tests query. Load puts a memory file
// under a name and runs a TDaeFile over it directly, without the manager, so a test can look at a
// document that failed as well as at one that loaded.
class DaeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index is cleared on both sides of a test because names repeat: the number in Fresh
        // starts again at 0 for each test, and some tests use fixed names such as models/guy.dae.
        ClearFileIndex();
        RegisterContainerFileKinds();
        RegisterModelEffects();
        renderer = std::make_unique<TR50Test::NullRenderer>();
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the memory files go, then the renderer with
        // its manager, and the index is cleared last, when neither is left.
        files.clear();
        renderer.reset();
        ClearFileIndex();
    }

    // The text as a file of that name, loaded into a container on this
    // thread.
    std::shared_ptr<TDaeFile> Load(const std::string& name, const std::string& text)
    {
        // The fixture owns the memory file, so it outlives this call and stays until TearDown. The
        // result of DoLoad is dropped here on purpose: the caller gets the file object whatever
        // happened, and reads the outcome from GetLoadState.
        files.push_back(std::make_unique<TR50Test::MemoryP3d>(name, text));
        auto file = std::make_shared<TDaeFile>(name.c_str());
        file->DoLoad();
        return file;
    }
    // A fresh file name per call, so registered names never meet.
    std::string Fresh(const char* stem) { return std::string("models/") + stem + std::to_string(next++) + ".dae"; }

    // Dereferences the renderer without a check, so it may be called only between SetUp and
    // TearDown.
    TAssetManager& Manager() { return *renderer->manager; }

    std::unique_ptr<TR50Test::NullRenderer> renderer;
    std::vector<std::unique_ptr<TR50Test::MemoryP3d>> files;
    // One counter serves all stems, so a test that mixes stems still gets a new number from each
    // call. GoogleTest builds a new fixture object per test, which is why it begins at 0 every
    // time.
    int next = 0;
};

// A parsed document read by TDaeDocument directly.
struct ParsedDocument {
    // The text must parse before the document is built, since the document is handed the root
    // element of the tree. The default prefix matters to the materials test: from "models/house"
    // the textures folder comes out as "models/textures".
    explicit ParsedDocument(const std::string& text, const char* prefix = "models/house")
    {
        EXPECT_TRUE(ParseXmlText(xml, text.data(), text.size(), "test"));
        document = std::make_unique<TDaeDocument>(prefix, xml.RootElement(), str());
    }
    // Declared before the document so that it is destroyed after it: members go in reverse order,
    // and the document was given an element that lives in this tree.
    TXmlDocument xml;
    std::unique_ptr<TDaeDocument> document;
};

// Gives null both for a null mesh and for a mesh of another class, such as a skin, so callers test
// the result before they read vertices or the primitive kind from it.
std::shared_ptr<TMeshImpl> MeshImpl(const TMeshPtr& mesh)
{
    return std::dynamic_pointer_cast<TMeshImpl>(mesh);
}

// Copies the index buffer into a vector so that a whole list can be compared in one check. The
// mesh must not be null.
std::vector<uint16_t> Indices(const TMeshPtr& mesh)
{
    return std::vector<uint16_t>(mesh->GetIndices(), mesh->GetIndices() + mesh->GetIndexCount());
}

// --- Root and load states ---------------------------------------------------

TEST_F(DaeTest, RootLinesLeaveTheStateAtZero) {
    // The number in each expected line is the row's place in the table, because the loop builds
    // the file name from a running count; a row that moves needs its line changed too. The rows
    // cover empty text, a tag that is never closed, a root name in the wrong case, and the right
    // name one level too deep.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"", "ERROR: Collada File models/root0.dae has no root element."},
        {"<COLLADA><unclosed></COLLADA>", "ERROR: Collada File models/root1.dae has no root element."},
        {"<collada/>", "ERROR: Collada File models/root2.dae missing 'COLLADA' element."},
        {"<scene><COLLADA/></scene>", "ERROR: Collada File models/root3.dae missing 'COLLADA' element."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new capture for each row, so that a line logged for one document cannot satisfy the
        // check of the next.
        TR50Test::LogCapture log;
        auto file = Load("models/root" + std::to_string(n++) + ".dae", c.text);
        EXPECT_EQ(file->GetLoadState(), TAsset::kNotLoaded) << c.text;
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // A second try on the same text fails again: a document without a usable root does not
        // turn into a loaded one by being asked twice.
        EXPECT_FALSE(file->DoLoad());
    }
    // A missing file: no line, state 0; once the file is there a later load
    // reads it.
    TR50Test::LogCapture log;
    // Built by hand and not through Load, because Load would create the very file that has to be
    // absent here.
    auto missing = std::make_shared<TDaeFile>("models/later.dae");
    EXPECT_FALSE(missing->DoLoad());
    EXPECT_EQ(missing->GetLoadState(), TAsset::kNotLoaded);
    EXPECT_EQ(log.LineCount(), 0) << log.Text();
    TR50Test::MemoryP3d later("models/later.dae", DaeDocumentText(""));
    EXPECT_TRUE(missing->DoLoad());
    EXPECT_EQ(missing->GetLoadState(), TAsset::kLoaded);
}

// A document read only in part, or not at all, says so in one line that
// names the file and why.
TEST_F(DaeTest, PartialAndFailedDocumentsSaySoOnceNamingTheFile) {
    const std::string square = "0 0 0 1 0 0 1 1 0 0 1 0";
    const std::string vertexInput = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    // Fans and strips need count + 2 indices, triangles count x 3, and only the first "p" is read.
    // With four indices in "p", a fan count of 3 asks for 5 and fails, a count of 1 asks for 3 and
    // leaves one over. The row with two strips asks for 4 but its first "p" holds 3, so it fails;
    // the two fans ask for 4, find them in the first "p", and the second "p" is what is left out.
    const struct {
        const char* name;
        std::string geometry;
        int state;
        const char* why;
        // False unless a row says otherwise. A document can be loaded in part and still have no
        // mesh, as with polylist, polygons and convex_mesh, so this is kept apart from the state.
        bool built = false;  // the mesh "quad" is made from what is read
    } cases[] = {
        {"polylist only",
         DaeGeometry("quad", square, 4, "",
                     "<polylist count=\"1\">" + vertexInput + "<vcount>4</vcount><p>0 1 2 3</p></polylist>"),
         TAsset::kLoaded, "loaded in part: geometry quad: polylist primitives are not read"},
        {"polygons only",
         DaeGeometry("quad", square, 4, "", "<polygons count=\"1\">" + vertexInput + "<p>0 1 2 3</p></polygons>"),
         TAsset::kLoaded, "loaded in part: geometry quad: polygons primitives are not read"},
        {"one strip per p element",
         DaeGeometry("quad", square, 4, "",
                     "<tristrips count=\"2\">" + vertexInput + "<p>0 1 2</p><p>1 2 3</p></tristrips>"),
         TAsset::kFailed, "could not be loaded: geometry quad: its tristrips do not match"},
        {"triangles past their positions", DaeGeometry("quad", square, 4, "", DaeTriangles("0 1 9", 1)),
         TAsset::kFailed, "could not be loaded: geometry quad: its triangles do not match"},
        // A count that calls for more indices than the "p" holds fails; one
        // that calls for fewer builds from those and says the rest is left
        // out, whatever the primitive kind.
        {"fan count beyond its p",
         DaeGeometry("quad", square, 4, "", "<trifans count=\"3\">" + vertexInput + "<p>0 1 2 3</p></trifans>"),
         TAsset::kFailed, "could not be loaded: geometry quad: its trifans do not match"},
        {"fan count short of its p",
         DaeGeometry("quad", square, 4, "", "<trifans count=\"1\">" + vertexInput + "<p>0 1 2 3</p></trifans>"),
         TAsset::kLoaded, "loaded in part: geometry quad: its trifans hold more indices than their count calls for",
         true},
        {"a second fan",
         DaeGeometry("quad", square, 4, "",
                     "<trifans count=\"2\">" + vertexInput + "<p>0 1 2 3</p><p>0 2 3 1</p></trifans>"),
         TAsset::kLoaded, "loaded in part: geometry quad: its trifans hold more indices", true},
        {"strip count short of its p",
         DaeGeometry("quad", square, 4, "", "<tristrips count=\"1\">" + vertexInput + "<p>0 1 2 3</p></tristrips>"),
         TAsset::kLoaded, "loaded in part: geometry quad: its tristrips hold more indices", true},
        {"triangles count short of their p", DaeGeometry("quad", square, 4, "", DaeTriangles("0 1 2 0 2 3", 1)),
         TAsset::kLoaded, "loaded in part: geometry quad: its triangles hold more indices", true},
        {"a convex mesh", "<geometry id=\"hull\"><convex_mesh convex_hull_of=\"#quad\"/></geometry>",
         TAsset::kLoaded, "loaded in part: geometry hull: a convex_mesh is not read; left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TR50Test::LogCapture log;
        const std::string name = Fresh("partial");
        auto file = Load(name, DaeDocumentText("<library_geometries>" + c.geometry + "</library_geometries>"));
        EXPECT_EQ(file->GetLoadState(), c.state);
        // A lookup by an id that made no mesh gives null, so one comparison covers both outcomes.
        EXPECT_EQ(file->GetMesh("quad") != nullptr, c.built);
        // Flushed before the log is read, so that whatever the flush puts out falls under the
        // count below. That count has to be exactly one line for each document.
        FlushLog();
        EXPECT_TRUE(log.Contains("Collada File " + name + " " + c.why)) << log.Text();
        EXPECT_EQ(log.LineCount(), 1) << log.Text();
    }
}

// A file whose root cannot be read stays at state 0 through the asset
// manager too, and is read again once it can be.
TEST_F(DaeTest, AnUnreadableRootLeavesTheStateAtZeroThroughTheManager) {
    std::string utf16;
    // Widens the ASCII text to little-endian UTF-16 by putting a zero byte after each character;
    // the byte order mark goes in front afterwards. The 31 characters become 62 bytes, 64 with the
    // mark. Appending single characters keeps the zero bytes, where a C string would end at the
    // first.
    for (char ch : std::string("<?xml version=\"1.0\"?><COLLADA/>")) {
        utf16 += ch;
        utf16 += '\0';
    }
    utf16.insert(0, "\xFF\xFE");
    TR50Test::LogCapture log;
    auto file = std::make_unique<TR50Test::MemoryP3d>("models/wide.dae", utf16);
    TAssetPtr asset = Manager().LoadAsset("models/wide.dae", true, false);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetLoadState(), TAsset::kNotLoaded);
    EXPECT_TRUE(log.Contains("ERROR: Collada File models/wide.dae has no root element.")) << log.Text();
    // The old file is released before the new one is made. A plain assignment would construct the
    // new object first, and for a moment two files would stand under one name.
    file.reset();
    file = std::make_unique<TR50Test::MemoryP3d>("models/wide.dae", DaeDocumentText(""));
    asset->LoadNow();
    EXPECT_EQ(asset->GetLoadState(), TAsset::kLoaded);
}

// --- Numbers ----------------------------------------------------------------

TEST(DaeParse, NumbersWordsAndMatrices) {
    // The arguments are the text, the most values to take, a factor and the output. With factor 2,
    // "1.5" gives 3 and "-2e1" gives -40; "x" is no number but still takes its place as 0, so
    // later values do not shift; "7.25abc" is read up to the letters and gives 14.5.
    std::vector<float> f;
    ASSERT_TRUE(ParseFloats("1.5\n-2e1\t+3 x 7.25abc", 5, 2.0f, f));
    EXPECT_EQ(f, (std::vector<float>{3.0f, -40.0f, 6.0f, 0.0f, 14.5f}));
    // The output is refilled, not appended to: the five values of the call before are gone and
    // three remain. Too few words are accepted here, whereas a count above the limit or below zero
    // is refused.
    ASSERT_TRUE(ParseFloats("1 2 3", 10, 1.0f, f));
    EXPECT_EQ(f.size(), 3u) << "a short list holds what is there";
    EXPECT_FALSE(ParseFloats("1", kMaxDaeCount + 1, 1.0f, f));
    EXPECT_FALSE(ParseFloats("1", -1, 1.0f, f));

    std::vector<int32_t> i;
    // Stops after four numbers, so the 7 is not taken. 99999999999 does not fit in 32 bits and
    // reads as 0, again holding its place in the list.
    ASSERT_TRUE(ParseInts(" 4\n5 99999999999 -1 7", 4, i));
    EXPECT_EQ(i, (std::vector<int32_t>{4, 5, 0, -1}));
    // A count of -1 means every number in the text. ParseFloats treats the same value as an error,
    // so the two cannot be swapped freely.
    ASSERT_TRUE(ParseInts("1 2 3 4 5", -1, i));
    EXPECT_EQ(i.size(), 5u);
    EXPECT_FALSE(ParseInts("1", kMaxDaeCount + 1, i));

    std::vector<str> names;
    // Longer than the name limit, so the third name must come back cut to kMaxDaeNameChars bytes.
    // The check works only while that limit stays at or below 40.
    const std::string longName(40, 'n');
    ASSERT_TRUE(ParseNames(("a  b\n" + longName).c_str(), 3, names));
    EXPECT_EQ(names[1], str("b"));
    EXPECT_EQ(names[2].ByteLength(), kMaxDaeNameChars);
    // Unlike the number parsers, this one insists on the full count: two words where three are
    // asked for is a failure.
    EXPECT_FALSE(ParseNames("a b", 3, names)) << "running out of words fails";

    TMat4 m;
    // The factor touches only the translation in the last column: 10 becomes 5 and 30 becomes 15,
    // while the 1 in the corner stays. Scaling the whole matrix would scale the rotation as well.
    ASSERT_TRUE(ParseMatrix("1 0 0 10 0 1 0 20 0 0 1 30 0 0 0 1", 0.5f, m));
    EXPECT_EQ(m.At(0, 3), 5.0f);
    EXPECT_EQ(m.At(2, 3), 15.0f);
    EXPECT_EQ(m.At(3, 3), 1.0f);
    TMat4 untouched;
    // Fifteen numbers are one short of a matrix. On failure the output keeps what it held before
    // the call, so a caller's default survives.
    EXPECT_FALSE(ParseMatrix("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", 1.0f, untouched));
    EXPECT_EQ(untouched, TMat4());

    // A comma-decimal locale, for C and for C++, changes nothing.
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes over the facet and deletes it with its last reference, so the new
    // needs no matching delete. The call returns the previous global locale, which is put back
    // below.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // A null second argument only asks for the current name. The returned text may be overwritten
    // by the next setlocale call, so it is copied into a string before the locale is changed.
    const char* savedC = std::setlocale(LC_NUMERIC, nullptr);
    const std::string savedCName = savedC ? savedC : "C";
    // Takes the first of these locales that the machine has. If it has none of them, the C locale
    // stays as it was and only the C++ facet is put to the test.
    for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_NUMERIC, comma)) break;
    ASSERT_TRUE(ParseFloats("0.25 1,5", 2, 1.0f, f));
    std::setlocale(LC_NUMERIC, savedCName.c_str());
    std::locale::global(saved);
    // Compared after both locales are restored. The dot still marks the decimals in "0.25", and
    // "1,5" stops at the comma and gives 1, just as trailing letters end a number.
    EXPECT_EQ(f, (std::vector<float>{0.25f, 1.0f}));
}

// --- Sources ----------------------------------------------------------------

TEST_F(DaeTest, SourcesAccessorsAndFallbacks) {
    // In DaeSource the numbers after the values are the array's count, the accessor's count and
    // the stride. The sources sit inside an animation so that building the document reads them.
    const std::string sources =
        // X, (unnamed), Z over stride 3: components 0 and 2.
        DaeSource("xz", "1 2 3 4 5 6", 6, 2, 3, {{"X", "float"}, {"", "float"}, {"Z", "float"}}) +
        // The same id again: the first wins.
        DaeSource("xz", "9 9 9", 3, 1, 3, {{"X", "float"}}) +
        // A float3 param covers three positions; offset 1 shifts the reads.
        "<source id=\"wide\"><float_array id=\"wide-a\" count=\"7\">0 1 2 3 4 5 6</float_array>"
        "<technique_common><accessor source=\"#wide-a\" count=\"9\" stride=\"3\" offset=\"1\">"
        "<param name=\"V\" type=\"float3\"/></accessor></technique_common></source>"
        // The accessor names its own source: the array read last stands in.
        "<source id=\"self\"><float_array id=\"other\" count=\"2\">7 8</float_array>"
        "<technique_common><accessor source=\"#self\" count=\"2\"><param name=\"A\" type=\"float\"/>"
        "</accessor></technique_common></source>";
    const std::string text = DaeDocumentText(
        "<library_animations><animation>" + sources + "</animation></library_animations>");
    ParsedDocument parsed(text);
    TDaeDocument& doc = *parsed.document;
    EXPECT_TRUE(doc.GetResult());

    // The inputs come from a second, separate tree. The lookup therefore rests on the id in the
    // "source" attribute alone, not on where the input element stands.
    TXmlDocument inputs;
    const std::string refs =
        "<r><input source=\"#xz\"/><input source=\"#wide\"/><input source=\"#self\"/><input source=\"#none\"/></r>";
    ASSERT_TRUE(ParseXmlText(inputs, refs.data(), refs.size(), "refs"));
    const TDaeElement* input = inputs.RootElement()->FirstChildElement("input");
    const TDaeSource* xz = doc.GetFloatSource(input);
    ASSERT_NE(xz, nullptr);
    // The unnamed middle param takes up room but gives no component. Element 1 starts at value 3,
    // so component 0 reads value 3, which is 4, and component 1 reads value 3 + 2, which is 6.
    EXPECT_EQ(xz->components, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(xz->Get(1, 0), 4.0f);
    EXPECT_EQ(xz->Get(1, 1), 6.0f);
    EXPECT_EQ(xz->Get(1, 2), 0.0f) << "an unnamed component";
    EXPECT_EQ(xz->Get(2, 0), 0.0f) << "beyond the count";

    input = input->NextSiblingElement("input");
    const TDaeSource* wide = doc.GetFloatSource(input);
    ASSERT_NE(wide, nullptr);
    // With offset 1 and stride 3 the elements start at values 1, 4, 7 and so on, and an array of 7
    // ends at value 6. Only two starts lie inside, so the claimed 9 becomes 2. The last component
    // of element 1 is value 4 + 2, the final one in the array.
    EXPECT_EQ(wide->count, 2) << "the count is held to the elements that start inside the array";
    EXPECT_EQ(wide->Get(1, 2), 6.0f);
    EXPECT_EQ(wide->Get(1, 3), 0.0f);

    input = input->NextSiblingElement("input");
    const TDaeSource* self = doc.GetFloatSource(input);
    ASSERT_NE(self, nullptr);
    // This accessor gives no stride, and element 1 reads the second value, so the step is then one
    // value.
    EXPECT_EQ(self->Get(1, 0), 8.0f);
    EXPECT_EQ(doc.GetFloatSource(input->NextSiblingElement("input")), nullptr);

    // A source naming an array that does not exist fails the document.
    ParsedDocument broken(DaeDocumentText(
        "<library_animations><animation><source id=\"s\"><technique_common><accessor source=\"#gone\" count=\"1\"/>"
        "</technique_common></source></animation></library_animations>"));
    EXPECT_FALSE(broken.document->GetResult());
}

// --- Geometry ---------------------------------------------------------------

TEST_F(DaeTest, TrianglesShareVerticesScalePositionsAndFlipV) {
    const std::string geometry = DaeGeometry(
        "tri", "0 0 0 1 0 0 0 1 0 1 1 0", 4,
        DaeXyz("tri-n", "0 0 1", 1) + DaeSource("tri-uv", "0 0 0.25 0.75 1 1", 6, 3, 2, {{"S", "float"}, {"T", "float"}}),
        "<triangles count=\"2\"><input semantic=\"VERTEX\" source=\"#tri-v\" offset=\"0\"/>"
        "<input semantic=\"NORMAL\" source=\"#tri-n\" offset=\"1\"/>"
        "<input semantic=\"TEXCOORD\" source=\"#tri-uv\" offset=\"2\" set=\"0\"/>"
        "<p>0 0 0 1 0 1 2 0 2 2 0 2 1 0 1 3 0 0</p></triangles>");
    auto file = Load(Fresh("tri"), DaeDocumentText("<library_geometries>" + geometry + "</library_geometries>",
                                                   "<unit meter=\"0.01\"/><up_axis>Z_UP</up_axis>"));
    EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded);
    auto mesh = MeshImpl(file->GetMesh("tri"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetPrimitive(), 4);
    EXPECT_EQ(mesh->GetVertexCount(), 4);
    // Each corner is a group of three: position, normal, texcoord. The groups are 0-0-0, 1-0-1,
    // 2-0-2, 2-0-2, 1-0-1 and 3-0-0. A group seen before gives back its earlier vertex, and new
    // ones are numbered in order of first use, so six corners make four vertices.
    EXPECT_EQ(Indices(mesh), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    // Corner 1 uses texcoord 1, (0.25, 0.75), and v is stored as 1 - 0.75. Vertex 3 uses texcoord
    // 0, whose T of 0 becomes 1. The unit of 0.01 scales positions only, and Z_UP turns nothing: y
    // and the normal's z stay where they were.
    const TMeshVertex& v1 = mesh->GetVertices()[1];
    EXPECT_FLOAT_EQ(v1.x, 0.01f);
    EXPECT_EQ(v1.nz, 1.0f) << "normals are not scaled";
    EXPECT_EQ(v1.u, 0.25f);
    EXPECT_EQ(v1.v, 0.25f);
    EXPECT_EQ(mesh->GetVertices()[3].v, 1.0f);
    EXPECT_FLOAT_EQ(mesh->GetVertices()[3].y, 0.01f);
}

TEST_F(DaeTest, PrimitiveKindsFormatsAndInputs) {
    const std::string six = "0 0 0 1 0 0 0 1 0 1 1 0 0 2 0 1 2 0";
    const struct {
        const char* name;
        std::string primitive;
        int kind, vertices, indices;
        bool colorFormat;
        uint32_t color;
    } cases[] = {
        // Three inputs, count 4: 18 values, six vertices; the set-1 normal
        // is counted but not used (computed normals); a second p is ignored.
        {"strip",
         "<tristrips count=\"4\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"NORMAL\" source=\"#n\" offset=\"1\" set=\"1\"/>"
         "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/>"
         "<p>0 0 0 1 0 0 2 0 0 3 0 0 4 0 0 5 0 0</p><p>9 9 9</p></tristrips>",
         5, 6, 6, false, 0},
        {"fan", "<trifans count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></trifans>",
         6, 3, 3, false, 0},
        {"lines", "<lines count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 1 2</p></lines>",
         2, 3, 4, false, 0},
        {"linestrip",
         "<linestrip count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></linestrip>", 3,
         3, 3, false, 0},
        // Normal and colour: normal format, colours lost.
        {"both",
         "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"COLOR\" source=\"#both-c\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#both-n\" "
         "offset=\"0\"/><p>0 0 0 0 0 0 0 0 0</p></triangles>",
         4, 1, 3, false, 0},
        // Colour alone: colour format, alpha 0.
        {"tint",
         "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"COLOR\" source=\"#tint-c\" offset=\"0\"/><p>0 0 1 1 2 2</p></triangles>",
         4, 3, 3, true, 0x00FF0000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.name;
        // The source ids are built from the row's name, so the ids written inside a row, such as
        // "#tint-c", must follow that name.
        const std::string sources = DaeXyz(id + "-c", "1 0 0 1 0 0 1 0 0", 3) + DaeXyz(id + "-n", "0 0 1", 1);
        const std::string geometry = DaeGeometry(id, six, 6, sources, c.primitive);
        auto file = Load(Fresh("kinds"), DaeDocumentText("<library_geometries>" + geometry + "</library_geometries>"));
        EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded) << c.name;
        auto mesh = MeshImpl(file->GetMesh(c.name));
        EXPECT_NE(mesh, nullptr) << c.name;
        // Goes on to the next row, where an assertion would end the whole test and leave the
        // remaining kinds unchecked.
        if (!mesh)
            continue;
        EXPECT_EQ(mesh->GetPrimitive(), c.kind) << c.name;
        EXPECT_EQ(mesh->GetVertexCount(), c.vertices) << c.name;
        EXPECT_EQ(mesh->GetIndexCount(), c.indices) << c.name;
        EXPECT_EQ(mesh->GetVertexData2() != nullptr, c.colorFormat) << c.name;
        // The second vertex array exists only for the colour format, so it is read only then.
        // Vertex 0 takes the first colour, (1, 0, 0), which has three parts and so leaves the top
        // byte at 0.
        if (c.colorFormat) { EXPECT_EQ(mesh->GetVertexData2()[0].color, c.color) << c.name; }
    }
    // The strip's normals are computed: none is left at zero.
    auto strip = Load(Fresh("kinds"), DaeDocumentText("<library_geometries>" +
                                                      DaeGeometry("strip2", six, 6, "", cases[0].primitive) +
                                                      "</library_geometries>"));
    auto mesh = MeshImpl(strip->GetMesh("strip2"));
    ASSERT_NE(mesh, nullptr);
    // The positions all lie in the plane z = 0, so a computed normal must point along z. A value
    // of zero here would mean that no normal was computed.
    EXPECT_NE(mesh->GetVertices()[0].nz, 0.0f);
}

TEST_F(DaeTest, TwoPrimitivesOfOneIdRegisterUnderGrowingNames) {
    const std::string doc = DaeDocumentText(
        "<library_geometries>" +
        DaeGeometry("twice", "0 0 0 1 0 0 0 1 0", 3, "", DaeTriangles("0 1 2", 1) + DaeTriangles("2 1 0", 1)) +
        "</library_geometries>"
        // Only the first geometry library is read.
        "<library_geometries>" +
        DaeGeometry("ignored", "0 0 0 1 0 0 0 1 0", 3, "", DaeTriangles("0 1 2", 1)) + "</library_geometries>");
    // Both files stay alive to the end of the test, so the names taken by the first are still in
    // use when the second registers its meshes.
    auto first = Load(Fresh("twice"), doc);
    auto second = Load(Fresh("twice"), doc);
    ASSERT_EQ(first->GetMeshes().Size(), 2u);
    EXPECT_EQ(first->GetMeshes().Front()->GetName(), str("twice"));
    EXPECT_EQ(first->GetMeshes().Back()->GetName(), str("twice"));
    // A name already taken gets one more underscore until it is free, so load order decides who is
    // found under which name. The meshes themselves keep the plain name, and a registered name can
    // therefore differ from GetName.
    EXPECT_EQ(Manager().FindAsset("twice"), first->GetMeshes().Front());
    EXPECT_EQ(Manager().FindAsset("twice_"), first->GetMeshes().Back());
    EXPECT_EQ(Manager().FindAsset("twice__"), second->GetMeshes().Front());
    EXPECT_EQ(Manager().FindAsset("twice___"), second->GetMeshes().Back());
    EXPECT_EQ(first->GetMesh("ignored"), nullptr);
}

TEST_F(DaeTest, PrimitivesThatCannotBeReadFailAndReadNothingOutside) {
    const std::string tri = "0 0 0 1 0 0 0 1 0";
    const std::string vertex = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    // Each row breaks one rule and would otherwise make a mesh. A lone input at offset 1 points
    // past a group of one value. The accessor claims three positions, but six values at stride 3
    // hold two, so index 2 is outside. 5592406 triangles call for 16777218 indices, far more than
    // the three given.
    const struct {
        const char* name;
        std::string geometry;
    } cases[] = {
        {"short p", DaeGeometry("bad", tri, 3, "", DaeTriangles("0 1", 1))},
        {"position index outside", DaeGeometry("bad", tri, 3, "", DaeTriangles("0 1 3", 1))},
        {"negative index", DaeGeometry("bad", tri, 3, "", DaeTriangles("0 -1 2", 1))},
        {"normal index outside",
         DaeGeometry("bad", tri, 3, DaeXyz("n", "0 0 1", 1),
                     "<triangles count=\"1\">" + vertex +
                         "<input semantic=\"NORMAL\" source=\"#n\" offset=\"1\"/><p>0 0 1 0 2 1</p></triangles>")},
        {"texcoord index outside",
         DaeGeometry("bad", tri, 3, DaeSource("uv", "0 0", 2, 1, 2, {{"S", "float"}, {"T", "float"}}),
                     "<triangles count=\"1\">" + vertex +
                         "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/><p>0 0 1 0 2 5</p></triangles>")},
        {"input without offset",
         DaeGeometry("bad", tri, 3, "",
                     "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\"/><p>0 1 2</p></triangles>")},
        {"offset beyond the group",
         DaeGeometry("bad", tri, 3, "",
                     "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"1\"/><p>0 1 2</p>"
                     "</triangles>")},
        {"no vertex input",
         DaeGeometry("bad", tri, 3, DaeXyz("n", "0 0 1", 1),
                     "<triangles count=\"1\"><input semantic=\"NORMAL\" source=\"#n\" offset=\"0\"/><p>0 0 0</p>"
                     "</triangles>")},
        {"count of zero", DaeGeometry("bad", tri, 3, "", DaeTriangles("0 1 2", 0))},
        {"count beyond the bound", DaeGeometry("bad", tri, 3, "", DaeTriangles("0 1 2", 5592406))},
        {"accessor count beyond its array",
         "<geometry id=\"bad\"><mesh>" + DaeSource("bad-pos", "0 0 0 1 0 0", 6, 3, 3, {{"X", "float"}, {"Y", "float"}, {"Z", "float"}}) +
             "<vertices id=\"bad-v\"><input semantic=\"POSITION\" source=\"#bad-pos\"/></vertices>" +
             DaeTriangles("0 1 2", 1) + "</mesh></geometry>"},
        {"array count beyond the bound",
         "<geometry id=\"bad\"><mesh><source id=\"bad-pos\"><float_array id=\"a\" count=\"16777217\">0 0 0"
         "</float_array><technique_common><accessor source=\"#a\" count=\"1\" stride=\"3\"><param name=\"X\" "
         "type=\"float\"/></accessor></technique_common></source><vertices id=\"bad-v\"><input "
         "semantic=\"POSITION\" source=\"#bad-pos\"/></vertices>" +
             DaeTriangles("0 0 0", 1) + "</mesh></geometry>"},
        {"no position source",
         "<geometry id=\"bad\"><mesh>" + DaeTriangles("0 1 2", 1) + "</mesh></geometry>"},
    };
    for (const auto& c : cases) {
        auto file = Load(Fresh("bad"), DaeDocumentText("<library_geometries>" + c.geometry +
                                                       DaeGeometry("good", tri, 3, "", DaeTriangles("0 1 2", 1)) +
                                                       "</library_geometries>"));
        // One bad geometry fails the file but does not end the reading: "good" comes after "bad"
        // in the library and its mesh is still built. A failed file can thus hold usable meshes.
        EXPECT_EQ(file->GetLoadState(), TAsset::kFailed) << c.name;
        EXPECT_EQ(file->GetMesh("bad"), nullptr) << c.name;
        EXPECT_NE(file->GetMesh("good"), nullptr) << c.name;
    }
}

TEST_F(DaeTest, MoreThan65536DistinctVerticesFailWithALine) {
    // Builds a line list with one position per index. The positions are all the same point, so the
    // test also shows that vertices are told apart by index and not by value. Lines use indices in
    // pairs, so values must be even; that is why the case past the limit uses 65538.
    auto lines = [](int values) {
        std::string positions, p;
        for (int i = 0; i < values; ++i) {
            positions += "0 0 0 ";
            p += std::to_string(i) + " ";
        }
        return DaeGeometry("wide" + std::to_string(values), positions, values, "",
                           "<lines count=\"" + std::to_string(values / 2) +
                               "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + p + "</p></lines>");
    };
    TR50Test::LogCapture log;
    auto file = Load(Fresh("wide"), DaeDocumentText("<library_geometries>" + lines(65536) + lines(65538) +
                                                    "</library_geometries>"));
    EXPECT_EQ(file->GetLoadState(), TAsset::kFailed);
    ASSERT_NE(file->GetMesh("wide65536"), nullptr);
    EXPECT_EQ(file->GetMesh("wide65536")->GetVertexCount(), 65536);
    // 65536 vertices are the most that 16-bit indices can address, since the last one then has
    // index 65535, the largest a uint16_t holds.
    EXPECT_EQ(Indices(file->GetMesh("wide65536")).back(), 65535);
    EXPECT_EQ(file->GetMesh("wide65538"), nullptr);
    EXPECT_TRUE(log.Contains("Geometry wide65538 needs more than 65536 vertices")) << log.Text();
}

// --- Skins ------------------------------------------------------------------

std::string SkinDocument(const std::string& vertexWeights, const std::string& bindShape, const char* meter = "1")
{
    // Six matrices written row by row, the identity apart from an x translation of 2 x j, which
    // makes 96 numbers in all and lets a test tell one joint's matrix from another's.
    std::string inverse;
    for (int j = 0; j < 6; ++j) inverse += "1 0 0 " + std::to_string(2 * j) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
    const std::string skin =
        "<controller id=\"skin\"><skin source=\"#body\">" + bindShape +
        DaeSource("skin-joints", "j0 j1 j2 j3 j4 j5", 6, 6, 1, {{"JOINT", "name"}}, "Name_array") +
        DaeSource("skin-bind", inverse, 96, 6, 16, {{"TRANSFORM", "float4x4"}}) +
        DaeSource("skin-w", "0.1 0.3 0.05 0.3 0.15 0.1 1", 7, 7, 1, {{"WEIGHT", "float"}}) +
        "<joints><input semantic=\"JOINT\" source=\"#skin-joints\"/>"
        "<input semantic=\"INV_BIND_MATRIX\" source=\"#skin-bind\"/></joints>" +
        vertexWeights + "</skin></controller>";
    // The skin names "body" as its source, and that shape has three vertices, so vertex weights
    // are expected to list three counts. The scene adds a node that instances the skin with its
    // skeleton at "root", which gives the model both a mesh entry and a skeleton.
    return DaeDocumentText(
        "<library_geometries>" + DaeGeometry("body", "0 0 0 1 0 0 0 1 0", 3, "", DaeTriangles("0 1 2", 1)) +
            "</library_geometries><library_controllers>" + skin +
            "</library_controllers><library_visual_scenes><visual_scene id=\"vs\"><node id=\"root\" sid=\"Root\"/>"
            "<node id=\"char\"><instance_controller url=\"#skin\"><skeleton>#root</skeleton></instance_controller>"
            "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>",
        std::string("<unit meter=\"") + meter + "\"/>");
}

// Joint at offset 0 and weight at offset 1 make each influence in "v" a pair: a joint number, then
// an index into the seven weights. The ids are those used in SkinDocument.
const std::string kWeightInputs =
    "<input semantic=\"JOINT\" source=\"#skin-joints\" offset=\"0\"/>"
    "<input semantic=\"WEIGHT\" source=\"#skin-w\" offset=\"1\"/>";

TEST_F(DaeTest, SkinKeepsTheFourLargestInfluencesAndBindsToTheShape) {
    // Vertex 0: six influences on joints 0 to 5; vertex 1: joint -1 with
    // weight 1; vertex 2: none.
    const std::string weights = "<vertex_weights count=\"3\">" + kWeightInputs +
                                "<vcount>6 1 0</vcount><v>0 0 1 1 2 2 3 3 4 4 5 5 -1 6</v></vertex_weights>";
    auto file = Load(Fresh("skin"), SkinDocument(weights,
                                                 "<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 4 0 0 0 1"
                                                 "</bind_shape_matrix>",
                                                 "0.5"));
    EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded);
    auto skin = std::dynamic_pointer_cast<TSkinMesh>(file->GetMesh("skin"));
    ASSERT_NE(skin, nullptr);
    // A skin is registered under the file's prefix with its id in angle brackets, where a plain
    // mesh goes by its bare id.
    EXPECT_EQ(Manager().FindAsset(file->GetAssetNamePrefix() + "<skin>"), skin);
    EXPECT_EQ(skin->GetInnerMesh(), file->GetMesh("body"));
    const TSkinWeights& six = skin->GetSkinWeights()[0];
    // Joints 0 to 5 weigh 0.1, 0.3, 0.05, 0.3, 0.15 and 0.1. The four largest are kept in falling
    // order, and on a tie the later influence goes first: joint 3 before joint 1, and joint 5 in
    // place of joint 0. What is kept adds up to 0.85, and dividing by that brings the sum back to
    // 1.
    const uint16_t joints[] = {3, 1, 4, 5};
    const float kept[] = {0.3f, 0.3f, 0.15f, 0.1f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(six.bones[k], joints[k]) << k;
        EXPECT_NEAR(six.weights[k], kept[k] / 0.85f, 1e-6f) << k;
    }
    EXPECT_EQ(skin->GetSkinWeights()[1].InfluenceCount(), 0) << "joint -1 names no bone";
    EXPECT_EQ(skin->GetSkinWeights()[2].InfluenceCount(), 0);
    ASSERT_EQ(skin->GetBoneNames().size(), 6u);
    EXPECT_EQ(skin->GetBoneNames()[5], str("j5"));
    // Bind = inverse bind (its translation brought to the unit) x bind
    // shape (its translation scaled): joint 1's translation 2 becomes 1, the
    // shape's 4 becomes 2.
    ASSERT_EQ(skin->GetSkinBones().size(), 6u);
    EXPECT_FLOAT_EQ(skin->GetSkinBones()[1].bind.At(0, 3), 1.0f);
    EXPECT_FLOAT_EQ(skin->GetSkinBones()[1].bind.At(2, 3), 2.0f);
    // The model holds the skin, with the skeleton of the scene's root.
    auto model = std::dynamic_pointer_cast<TSkinnedModel>(file->GetModel("vs"));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetMeshList().Size(), 1u);
    EXPECT_EQ(model->GetMeshList().Front().mesh, skin);
    ASSERT_NE(model->GetSkeleton(), nullptr);
    // The skeleton element refers to the node by its id, "root", but the skeleton is named after
    // that node's sid.
    EXPECT_EQ(model->GetSkeleton()->GetName(), str("Root"));
}

TEST_F(DaeTest, SkinJointsOutsideTheBindMatricesAreDropped) {
    // Vertex 0: joint 9 (no such bind matrix) weighs most, joint 2 less;
    // vertex 1: joint 1 alone; vertex 2: six influences set the flag.
    const std::string weights = "<vertex_weights count=\"3\">" + kWeightInputs +
                                "<vcount>2 1 6</vcount><v>9 1 2 0 1 6 0 0 1 1 2 2 3 3 4 4 5 5</v></vertex_weights>";
    // Read through the document directly, because the influence flag is asked of the document. In
    // "v" the pair 9 1 is joint 9 with weight 0.3 and 2 0 is joint 2 with weight 0.1; with six
    // bind matrices joint 9 has none. Dropping it does not fail the document, and the weaker joint
    // 2 moves up to the first slot.
    ParsedDocument parsed(SkinDocument(weights, ""));
    EXPECT_TRUE(parsed.document->GetResult());
    EXPECT_TRUE(parsed.document->HasManyInfluences());
    std::shared_ptr<TSkinMesh> skin;
    // The document's list holds the plain body mesh as well, so the skin is picked out by its
    // class.
    for (const TMeshPtr& mesh : parsed.document->GetMeshes().GetStorage())
        if (auto s = std::dynamic_pointer_cast<TSkinMesh>(mesh)) skin = s;
    ASSERT_NE(skin, nullptr);
    const TSkinWeights& first = skin->GetSkinWeights()[0];
    ASSERT_EQ(first.InfluenceCount(), 1);
    EXPECT_EQ(first.bones[0], 2);
    EXPECT_EQ(skin->GetSkinWeights()[1].bones[0], 1);
    EXPECT_EQ(skin->GetSkinWeights()[1].weights[0], 1.0f);
    EXPECT_EQ(skin->GetSkinWeights()[2].InfluenceCount(), 4);
}

TEST_F(DaeTest, SkinsThatCannotBeReadMakeNoSkinnedMesh) {
    const auto weights = [](const std::string& vcount, const std::string& v) {
        return "<vertex_weights count=\"3\">" + kWeightInputs + "<vcount>" + vcount + "</vcount><v>" + v +
               "</v></vertex_weights>";
    };
    // In the first row the counts ask for six pairs, 12 numbers, and "v" has 9. Weight index 70 is
    // past the seven weights, and the last bind shape matrix has 11 of its 16 numbers.
    const struct {
        const char* name;
        std::string weights, bindShape;
    } cases[] = {
        {"v shorter than vcount asks", weights("2 2 2", "0 0 1 1 2 2 3 3 4"), ""},
        {"weight index outside", weights("1 1 1", "0 0 1 1 2 70"), ""},
        {"negative vcount", weights("1 -1 1", "0 0 1 1 2 2"), ""},
        {"no vertex_weights", "", ""},
        {"short bind shape matrix", weights("1 1 1", "0 0 1 1 2 2"),
         "<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>"},
    };
    for (const auto& c : cases) {
        auto file = Load(Fresh("badskin"), SkinDocument(c.weights, c.bindShape));
        // Controllers never fail the document.
        EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded) << c.name;
        // The skin is left out whole, not built with some of its vertices, while the body it would
        // have used stays available as a plain mesh.
        EXPECT_EQ(file->GetMesh("skin"), nullptr) << c.name;
        EXPECT_NE(file->GetMesh("body"), nullptr) << c.name;
    }
}

// --- Materials --------------------------------------------------------------

TEST_F(DaeTest, EffectsMaterialsAndTextures) {
    // Registered before the document is parsed, under the full name the image paths resolve to.
    // The effects can then pick up this object although no image file exists.
    TTexturePtr wood = TTexture::Create(4, 4, false, 0);
    ASSERT_NE(wood, nullptr);
    Manager().RegisterAsset("models/textures/wood.jpg", wood, false);
    // Builds the chain an effect follows to its image: the diffuse texture names the sampler
    // param, the sampler names the surface param, and the surface names an image id from the image
    // library. The sampler argument adds filter and wrap elements, or none.
    const auto surfaceEffect = [](const std::string& id, const std::string& image, const std::string& model,
                                  const std::string& sampler) {
        return "<effect id=\"" + id + "\"><profile_COMMON><newparam sid=\"surf\"><surface type=\"2D\"><init_from>" +
               image + "</init_from></surface></newparam><newparam sid=\"samp\"><sampler2D><source>surf</source>" +
               sampler + "</sampler2D></newparam><technique sid=\"t\"><" + model +
               "><diffuse><texture texture=\"samp\" texcoord=\"uv\"/></diffuse></" + model +
               "></technique></profile_COMMON></effect>";
    };
    const std::string text = DaeDocumentText(
        "<library_images><image id=\"woodImg\"><init_from>textures/wood.jpg</init_from></image>"
        "<image id=\"wood2\"><init_from>wood.jpg</init_from></image>"
        "<image id=\"stone\"><init_from>art\\stone.png</init_from></image></library_images>"
        "<library_effects>" +
        surfaceEffect("blinnFx", "woodImg", "blinn",
                      "<magfilter>LINEAR_MIPMAP_LINEAR</magfilter><wrap_s>MIRROR</wrap_s>") +
        surfaceEffect("wood2Fx", "wood2", "phong", "<magfilter>NEAREST</magfilter><wrap_t>CLAMP</wrap_t>") +
        surfaceEffect("stoneFx", "stone", "lambert", "") +
        "<effect id=\"undeclFx\"><profile_COMMON><technique><lambert><diffuse><texture texture=\"nothing\"/>"
        "</diffuse></lambert></technique></profile_COMMON></effect>"
        "<effect id=\"constFx\"><profile_COMMON><technique><constant><emission><color>0.5 0.25 0 1</color>"
        "</emission><shininess><float>12.5</float></shininess></constant></technique></profile_COMMON></effect>"
        "<effect id=\"noModel\"><profile_COMMON><technique/></profile_COMMON></effect>"
        "<effect id=\"noProfile\"/></library_effects>"
        "<library_materials><material id=\"matA\"><instance_effect url=\"#blinnFx\"/></material>"
        "<material id=\"matB\"><instance_effect url=\"#blinnFx\"/></material>"
        "<material id=\"matC\"><instance_effect url=\"#undeclFx\"/></material>"
        "<material id=\"matD\"><instance_effect url=\"#constFx\"/></material>"
        "<material id=\"matE\"><instance_effect url=\"#noModel\"/></material></library_materials>");
    ParsedDocument parsed(text);
    TDaeDocument& doc = *parsed.document;
    // The folder of the prefix plus "textures". An image path is cut to its last part, after
    // either kind of slash, and put in this folder, so "textures/wood.jpg", "wood.jpg" and
    // "art\stone.png" all land there.
    EXPECT_EQ(doc.GetTexturesFolder(), str("models/textures"));
    // The call succeeds even when there is no effect to give, so callers look at the pointer. The
    // id may be that of a material or of an effect; both are used below.
    auto effectOf = [&](const char* id) {
        std::shared_ptr<T3dEffect> effect;
        EXPECT_TRUE(doc.GetMaterialEffect(id, effect));
        return effect;
    };

    auto blinn = effectOf("matA");
    ASSERT_NE(blinn, nullptr);
    EXPECT_EQ(blinn, effectOf("matB")) << "two materials of one effect share it";
    EXPECT_EQ(blinn, effectOf("blinnFx"));
    EXPECT_EQ(blinn->GetShadeMode(), 2);
    EXPECT_EQ(blinn->GetFilter(), 1);
    EXPECT_EQ(blinn->GetAddressU(), 2);
    // The sampler sets wrap_s only, so V falls back to 1, the value an empty wrap name gives,
    // while MIRROR gives U its 2.
    EXPECT_EQ(blinn->GetAddressV(), 1);
    EXPECT_EQ(blinn->GetCullMode(), 1);
    // With a texture in place of a colour, the diffuse colour is white. An effect with no diffuse
    // at all keeps (0, 0, 0, 0), as the constant one below shows.
    EXPECT_EQ(blinn->material.diffuse, TColor(1, 1, 1, 1));
    EXPECT_EQ(blinn->GetTexture(), wood);

    auto phong = effectOf("wood2Fx");
    ASSERT_NE(phong, nullptr);
    EXPECT_EQ(phong->GetTexture(), wood) << "textures/wood.jpg and wood.jpg name one texture";
    EXPECT_EQ(phong->GetFilter(), 0);
    EXPECT_EQ(phong->GetAddressV(), 0);

    // A missing image file: a 4x4 stand-in named by the file.
    auto stone = effectOf("stoneFx");
    ASSERT_NE(stone, nullptr);
    ASSERT_NE(stone->GetTexture(), nullptr);
    EXPECT_EQ(stone->GetTexture()->GetName(), str("models/textures/stone.png"));
    EXPECT_EQ(stone->GetTexture()->GetWidth(), 4);

    auto undeclared = effectOf("matC");
    ASSERT_NE(undeclared, nullptr);
    EXPECT_EQ(undeclared->GetTexture(), nullptr);
    // -1 marks filter and addressing as not set, because no sampler param was found. It differs
    // from every value the name tables give for the names tested.
    EXPECT_EQ(undeclared->GetFilter(), -1);
    EXPECT_EQ(undeclared->GetAddressU(), -1);
    EXPECT_EQ(undeclared->GetAddressV(), -1);

    auto constant = effectOf("matD");
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->GetShadeMode(), 1);
    EXPECT_EQ(constant->material.emissive, TColor(0.5f, 0.25f, 0, 1));
    EXPECT_EQ(constant->material.power, 12.5f);
    EXPECT_EQ(constant->material.diffuse, TColor(0, 0, 0, 0));

    EXPECT_EQ(effectOf("matE"), nullptr) << "a technique without a shading model makes no effect";
    EXPECT_EQ(effectOf("noProfile"), nullptr);
    EXPECT_EQ(effectOf("unknown"), nullptr);
    // Missing effects, profiles and shading models leave the document's result untouched; they
    // show only as null effects.
    EXPECT_TRUE(doc.GetResult());
}

TEST(DaeNames, FilterAndWrapTables) {
    // Each name goes through both functions, including names meant for the other, to pin down the
    // fallbacks. The filter is 0 just for NONE, NEAREST and NEAREST_MIPMAP_NEAREST, and 1 for the
    // rest. The wrap is 0 for NONE, CLAMP and BORDER, 2 for MIRROR, and 1 for the rest, the empty
    // name included.
    const struct {
        const char* name;
        int filter, wrap;
    } cases[] = {
        {"NONE", 0, 0}, {"NEAREST", 0, 1}, {"LINEAR", 1, 1}, {"NEAREST_MIPMAP_NEAREST", 0, 1},
        {"LINEAR_MIPMAP_NEAREST", 1, 1}, {"NEAREST_MIPMAP_LINEAR", 1, 1}, {"LINEAR_MIPMAP_LINEAR", 1, 1},
        {"WRAP", 1, 1}, {"MIRROR", 1, 2}, {"CLAMP", 1, 0}, {"BORDER", 1, 0}, {"", 1, 1}, {"linear", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterFromName(c.name), c.filter) << c.name;
        EXPECT_EQ(WrapFromName(c.name), c.wrap) << c.name;
    }
}

// --- Scenes and skeletons ---------------------------------------------------

TEST_F(DaeTest, SceneSkeletonRootBonesAndEntries) {
    const std::string scene =
        "<visual_scene id=\"scene\">"
        "<node id=\"hips\" sid=\"Hips\"><matrix>1 0 0 0 0 1 0 100 0 0 1 0 0 0 0 1</matrix>"
        "  <node id=\"spine\" sid=\"Spine\"><node id=\"head\"/><node sid=\"noid\"><node id=\"lost\" sid=\"Lost\"/></node></node>"
        "  <node id=\"hand\" sid=\"Hand\"><instance_geometry url=\"#prop\"><bind_material><technique_common>"
        "    <instance_material symbol=\"other\" target=\"#nothing\"/>"
        "    <instance_material symbol=\"propSym\" target=\"#matA\"/></technique_common></bind_material>"
        "  </instance_geometry></node></node>"
        "<node id=\"char1\"><instance_controller url=\"#skin\"><skeleton>#spine</skeleton></instance_controller></node>"
        "<node id=\"char2\"><instance_controller url=\"#skin\"><skeleton>#hips</skeleton></instance_controller></node>"
        "<node id=\"loose\"><instance_controller url=\"#nothing\"/></node>"
        "</visual_scene>";
    std::string inverse;
    for (int j = 0; j < 2; ++j) inverse += "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
    const std::string controller =
        "<controller id=\"skin\"><skin source=\"#body\">" +
        DaeSource("sj", "Hips Spine", 2, 2, 1, {{"JOINT", "name"}}, "Name_array") +
        DaeSource("sb", inverse, 32, 2, 16, {{"TRANSFORM", "float4x4"}}) +
        DaeSource("sw", "1", 1, 1, 1, {{"WEIGHT", "float"}}) +
        "<joints><input semantic=\"JOINT\" source=\"#sj\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#sb\"/>"
        "</joints><vertex_weights count=\"3\">" + kWeightInputs.substr(0, 0) +
        "<input semantic=\"JOINT\" source=\"#sj\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#sw\" offset=\"1\"/>"
        "<vcount>1 1 1</vcount><v>0 0 1 0 1 0</v></vertex_weights></skin></controller>";
    const std::string text = DaeDocumentText(
        "<library_geometries>" + DaeGeometry("body", "0 0 0 1 0 0 0 1 0", 3, "", DaeTriangles("0 1 2", 1)) +
            DaeGeometry("prop", "0 0 0 1 0 0 0 1 0", 3, "", DaeTriangles("0 1 2", 1, "propSym")) +
            "</library_geometries><library_controllers>" + controller +
            "</library_controllers><library_effects><effect id=\"fx\"><profile_COMMON><technique><lambert/>"
            "</technique></profile_COMMON></effect></library_effects><library_materials><material id=\"matA\">"
            "<instance_effect url=\"#fx\"/></material></library_materials><library_visual_scenes>" +
            scene + "</library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene>",
        "<unit meter=\"0.01\"/>");
    auto file = Load(Fresh("scene"), text);
    EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded);
    auto model = std::dynamic_pointer_cast<TSkinnedModel>(file->GetModel("scene"));
    ASSERT_NE(model, nullptr);
    // The unit of 0.01 does not go into the model's transform. It is applied to positions and
    // translations as they are read, so applying it here too would count it twice.
    EXPECT_EQ(model->GetTransform(), TMat4());

    // Entries in node order: the prop on the hand (material bound), then
    // the skin once per instance.
    std::vector<const TModel::TModelMeshData*> entries;
    for (const auto& entry : model->GetMeshList().GetStorage()) entries.push_back(&entry);
    // The "loose" node refers to a controller that does not exist and adds no entry, so only the
    // prop and the two skin instances count.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->mesh, file->GetMesh("prop"));
    EXPECT_EQ(entries[0]->nodeId, str("hand"));
    // The prop's triangles use the symbol "propSym". The first instance_material is for another
    // symbol and points nowhere, so an effect here shows that the binding is matched by symbol and
    // not by position.
    EXPECT_NE(entries[0]->effect, nullptr);
    EXPECT_EQ(entries[1]->mesh, file->GetMesh("skin"));
    EXPECT_EQ(entries[1]->nodeId, str("char1"));
    EXPECT_EQ(entries[2]->nodeId, str("char2"));
    EXPECT_EQ(entries[1]->mesh, entries[2]->mesh);

    // #spine and #hips: the root is their common ancestor hips. A node
    // without id drops its subtree; a node without sid is no bone by name.
    const TSkeletonPtr& skeleton = model->GetSkeleton();
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetName(), str("Hips"));
    ASSERT_EQ(skeleton->GetBoneCount(), 4);
    const char* nodes[] = {"hips", "spine", "head", "hand"};
    const char* jointIds[] = {"Hips", "Spine", "NOT_A_BONE", "Hand"};
    const int parents[] = {-1, 0, 1, 0};
    // Bones come depth first, so a parent's index is always below its child's: "head" follows
    // "spine", and "hand" returns to parent 0. "head" has an id but no sid and gets the NOT_A_BONE
    // name, yet still takes its place in the list.
    for (int b = 0; b < 4; ++b) {
        const TBone& bone = skeleton->GetBones()[size_t(b)];
        EXPECT_EQ(bone.GetNodeId(), str(nodes[b])) << b;
        EXPECT_EQ(bone.GetJointId(), str(jointIds[b])) << b;
        EXPECT_EQ(bone.GetParent(), parents[b]) << b;
    }
    // The matrix of "hips" moves it by 100 in y, and 100 x 0.01 is 1.
    EXPECT_FLOAT_EQ(skeleton->GetBones()[0].GetBindMatrix().At(1, 3), 1.0f) << "bind translations use the unit";
}

TEST_F(DaeTest, SkeletonRootsInSeparateTreesKeepTheFirst) {
    const std::string text = DaeDocumentText(
        "<library_visual_scenes><visual_scene id=\"s\">"
        "<node id=\"a\"><node id=\"a1\"/></node><node id=\"b\"/>"
        "<node id=\"c\"><instance_controller url=\"#x\"><skeleton>#a1</skeleton><skeleton>#b</skeleton>"
        "</instance_controller></node></visual_scene></library_visual_scenes>");
    ParsedDocument parsed(text);
    const TDaeElement* scene =
        parsed.xml.RootElement()->FirstChildElement("library_visual_scenes")->FirstChildElement("visual_scene");
    str root;
    // The root is carried from call to call while each top-level node is searched. "#a1" sets it
    // first; "#b" stands in another tree with no common ancestor, so it changes nothing. The
    // controller url need not exist, since only the skeleton references matter here.
    for (const TDaeElement* node = scene->FirstChildElement("node"); node; node = node->NextSiblingElement("node"))
        parsed.document->FindSkeletonRoot(node, root, scene);
    EXPECT_EQ(root, str("a1"));
}

// --- Animations -------------------------------------------------------------

std::string Channel(const std::string& id, const std::string& target, const std::string& times, int keys,
                    const std::string& matrices, int matrixCount)
{
    // Ties the parts of a channel together by ids made from one stem: a source of times, a source
    // of matrices, the sampler naming both, and the channel naming the sampler. The key and matrix
    // counts are separate so that a test can make them disagree.
    return DaeSource(id + "-in", times, keys, keys, 1, {{"TIME", "float"}}) +
           DaeSource(id + "-out", matrices, matrixCount * 16, matrixCount, 16, {{"TRANSFORM", "float4x4"}}) +
           "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id +
           "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/></sampler><channel source=\"#" + id +
           "-s\" target=\"" + target + "\"/>";
}

TEST_F(DaeTest, AnimationsChannelsLengthAndKeyDecomposition) {
    const std::string identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
    // A quarter turn about z, scaled by 2, translated by (5, 6, 7); then the
    // same turn with column 1 scaled by 3.
    const std::string turned = "0 -2 0 5 2 0 0 6 0 0 2 7 0 0 0 1 ";
    const std::string stretched = "0 -3 0 0 1 0 0 0 0 0 1 0 0 0 0 1 ";
    // Only a, b and e become channels: their targets end in a plain "transform" or "matrix", and
    // their samplers exist. The two that address part of a transform, the one without a sampler
    // and the one in a nested animation are passed over.
    const std::string library =
        "<library_animations>"
        "<animation>" + Channel("a", "hips/transform", "0 0.5 1.5", 3, identity + turned + stretched, 3) +
        "</animation><animation>" + Channel("b", "spine/matrix", "0 2", 2, identity + identity, 2) +
        Channel("c", "hips/rotateX.ANGLE", "0 9", 2, identity + identity, 2) +
        Channel("d", "hips/transform(3)(0)", "0 9", 2, identity + identity, 2) +
        // Fewer matrices than times: as many keys as both hold.
        Channel("e", "short/transform", "0 1 2", 3, identity, 1) +
        "<channel source=\"#nosampler\" target=\"head/transform\"/>"
        "<animation>" + Channel("f", "nested/transform", "0 9", 2, identity + identity, 2) + "</animation>"
        "</animation></library_animations>";
    const std::string second =
        "<library_animations><animation>" + Channel("g", "hips/matrix", "0 1", 2, identity + identity, 2) +
        "</animation></library_animations>";
    auto file = Load("models/guy.dae", DaeDocumentText(library + second, "<unit meter=\"0.1\"/>"));
    EXPECT_EQ(file->GetLoadState(), TAsset::kLoaded);
    // One animation per library, so the second library counts here, although for geometry only the
    // first library is read.
    ASSERT_EQ(file->GetAnimations().Size(), 2u);
    auto animation = std::dynamic_pointer_cast<TSkeletalAnimation>(file->GetAnimations().Front());
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetName(), str("animation"));
    // The passed-over channels run to time 9, so a length of 2 shows that they add nothing to it
    // either.
    EXPECT_FLOAT_EQ(animation->GetLength(), 2.0f);
    const auto& channels = animation->GetChannels();
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].name, str("hips"));
    EXPECT_EQ(channels[1].name, str("spine"));
    EXPECT_EQ(channels[2].name, str("short"));
    EXPECT_EQ(channels[2].rotations.size(), 1u);

    const TAnimationChannel& hips = channels[0];
    ASSERT_EQ(hips.rotations.size(), 3u);
    // Key translations use the unit as well: 5 x 0.1 is 0.5 and 7 x 0.1 is 0.7.
    EXPECT_FLOAT_EQ(hips.translations[1].x, 0.5f);
    EXPECT_FLOAT_EQ(hips.translations[1].z, 0.7f);
    const TVec4 quarter = QuatFromMatrix(TMat4(TVec4(0, -1, 0, 0), TVec4(1, 0, 0, 0), TVec4(0, 0, 1, 0), TVec4(0, 0, 0, 1)));
    // Both keys hold the same quarter turn under different scales. They match the plain rotation
    // only if the scale is taken out before the quaternion is made.
    for (int key : {1, 2}) {
        EXPECT_NEAR(hips.rotations[size_t(key)].z, quarter.z, 1e-6f) << key;
        EXPECT_NEAR(hips.rotations[size_t(key)].w, quarter.w, 1e-6f) << key;
    }
    EXPECT_EQ(hips.scales[1], TVec3(2, 2, 2));
    // Scale is the length of each column, not of each row. In this matrix column 1 is (-3, 0, 0),
    // which gives (1, 3, 1); measured by rows the same matrix would give (3, 1, 1).
    EXPECT_EQ(hips.scales[2], TVec3(1, 3, 1));
    EXPECT_EQ(hips.scales[0], TVec3(1, 1, 1));

    // The asset manager answers the animation as a sub-asset of the file.
    TAssetPtr playable = Manager().LoadAsset("models/guy.dae<animation>", true, false);
    ASSERT_NE(CastToT3dAnimation(playable), nullptr);
    // Three channels identify the first library's animation, since the second library's has only
    // one.
    EXPECT_EQ(AssetCast<TSkeletalAnimation>(playable)->GetChannels().size(), 3u);
}

}  // namespace
}  // namespace TR50
