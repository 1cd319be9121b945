// The draw cache on a recording device: batching, fans made lists, index
// offsets, type switches, sizing from the device limit, and texture
// coordinates remapped through the texture's used part.
#include <gtest/gtest.h>

#include "render/render_fixture.h"

namespace TR50 {
namespace {

using TR50Test::MakeQuad;
using TR50Test::TestTexture;

// Each test starts inside an open frame with an initialised cache and an empty call list, so
// Draws() reports only what the test itself made the device do.
class DrawCacheTest : public TR50Test::RendererNullFixture {
protected:
    // The base runs first because it supplies impl and device. Clearing the calls comes last, so
    // that anything Init and BeginDraw sent is not counted by the tests.
    void SetUp() override {
        RendererNullFixture::SetUp();
        cache = std::make_unique<TDrawCache>(impl.get());
        cache->Init();
        ASSERT_TRUE(impl->BeginDraw());
        device->ClearCalls();
    }
    // The order matters. Vertices a test left pending are drawn while the frame is still open, and
    // the cache goes before the base fixture because it was built on the raw pointer impl.get().
    void TearDown() override {
        cache->Flush();
        impl->EndDraw();
        cache.reset();
        RendererNullFixture::TearDown();
    }

    // The draws the device received: (name, primitive, primitive count).
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> Draws() const {
        std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
        for (const TGpuCall& c : device->Calls()) {
            if (c.name == "DrawPrimitiveUP") out.emplace_back(c.name, c.args[0], c.args[1]);
            // The primitive count sits at a different place in the two calls: argument 1 of the
            // plain draw, argument 3 of the indexed one, where argument 2 is the vertex count.
            if (c.name == "DrawIndexedPrimitiveUP") out.emplace_back(c.name, c.args[0], c.args[3]);
        }
        return out;
    }

    std::unique_ptr<TDrawCache> cache;
};

TEST_F(DrawCacheTest, QuadFansBatchIntoOneTriangleList) {
    TVertexColorTex a[4], b[4];
    MakeQuad(a, 0, 0, 1, 1, 0xFFFFFFFFu);
    MakeQuad(b, 2, 2, 3, 3, 0xFFFFFFFFu);
    cache->AddVertices(kPrimTriangleFan, TVertexSet(a, 4));
    cache->AddVertices(kPrimTriangleFan, TVertexSet(b, 4));
    EXPECT_TRUE(Draws().empty());
    // A quad fan 0,1,2,3 is stored as the triangles 0,1,2 and 0,2,3, which is six vertices. Two
    // quads therefore give 12 pending vertices and, at the flush, 12 / 3 = 4 triangles in a single
    // draw.
    EXPECT_EQ(cache->GetPendingVertices(), 12u);
    cache->Flush();
    EXPECT_EQ(Draws(), (decltype(Draws()){{"DrawPrimitiveUP", kPrimTriangleList, 4}}));
    EXPECT_FALSE(cache->IsPending());
}

// Only a four-corner fan of the default set type is rewritten as a list. Everything here goes to
// the device during AddVertices with its own primitive type. The counts follow from the type: a
// fan or strip of n vertices has n - 2 triangles (5 gives 3), and a line list has n / 2 lines (4
// gives 2).
TEST_F(DrawCacheTest, OtherFansAndPrimitivesAreDrawnAtOnce) {
    TVertexColorTex five[5] = {};
    TVertexColorTex quad[4];
    MakeQuad(quad, 0, 0, 1, 1, 0xFFFFFFFFu);
    struct Case {
        int primitive;
        TVertexSet set;
        uint64_t primitives;
    } cases[] = {
        {kPrimTriangleFan, TVertexSet(five, 5), 3},
        {kPrimTriangleFan, TVertexSet(quad, 4, false), 2},  // type 1
        {kPrimLineList, TVertexSet(quad, 4), 2},
        {kPrimTriangleStrip, TVertexSet(quad, 4), 2},
    };
    for (const Case& c : cases) {
        device->ClearCalls();
        cache->AddVertices(c.primitive, c.set);
        EXPECT_FALSE(cache->IsPending());
        EXPECT_EQ(Draws(), (decltype(Draws()){{"DrawPrimitiveUP", uint64_t(c.primitive), c.primitives}}));
    }
}

TEST_F(DrawCacheTest, IndexedAdditionsOffsetTheirIndicesAndSwitchingKindsFlushes) {
    TVertexColorTex v[10] = {};
    uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    // Nine plain vertices wait in the list batch so that the indexed addition after them has
    // something to flush.
    cache->AddVertices(kPrimTriangleList, TVertexSet(v, 9));
    cache->AddIndexedVertices(kPrimTriangleList, TVertexSet(v, 4), idx, 6);
    // Switching to indexed flushed the list batch.
    EXPECT_EQ(Draws().size(), 1u);
    device->ClearCalls();
    cache->AddIndexedVertices(kPrimTriangleList, TVertexSet(v, 10), idx, 6);
    // The first indexed set (4 vertices, 6 indices) is still pending, because clearing the
    // recorded calls does not touch the cache. The second adds 10 vertices and 6 indices, giving
    // 14 and 12.
    EXPECT_EQ(cache->GetPendingVertices(), 14u);
    EXPECT_EQ(cache->GetPendingIndices(), 12u);
    // Going back to plain vertices flushes the indexed batch as one draw of 12 / 3 = 4 triangles.
    // The three new vertices stay pending until TearDown flushes them.
    cache->AddVertices(kPrimTriangleList, TVertexSet(v, 3));
    EXPECT_EQ(Draws(), (decltype(Draws()){{"DrawIndexedPrimitiveUP", kPrimTriangleList, 4}}));
}

// Records the indices the device receives.
class IndexCapture : public TR50Test::RendererNullFixture {};

// Indices are relative to their own vertex set, so a merged batch must add the number of vertices
// already pending. With ten in front, 2, 1, 0 must arrive as 12, 11, 10.
TEST_F(IndexCapture, IndicesBehindTenPendingVerticesGrowByTen) {
    TDrawCache cache(impl.get());
    cache.Init();
    ASSERT_TRUE(impl->BeginDraw());
    TVertexColorTex v[10] = {};
    uint16_t first[3] = {0, 1, 2};
    // Descending on purpose: a cache that merely numbered the vertices on would send 10, 11, 12
    // and fail the comparison below.
    uint16_t second[3] = {2, 1, 0};
    cache.AddIndexedVertices(kPrimTriangleList, TVertexSet(v, 10), first, 3);
    cache.AddIndexedVertices(kPrimTriangleList, TVertexSet(v, 3), second, 3);
    device->ClearCalls();
    cache.Flush();
    ASSERT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1);
    // 10 + 3 vertices. The draw has to be the last call the flush makes, since back() is what is
    // read here.
    EXPECT_EQ(device->Calls().back().args[2], 13u);  // vertex count
    EXPECT_EQ(device->LastDrawIndices(), (std::vector<uint16_t>{0, 1, 2, 12, 11, 10}));
    impl->EndDraw();
}

TEST_F(DrawCacheTest, ChangingTheVertexTypeFlushesAndFollowsTheStride) {
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
    cache->AddVertices(kPrimTriangleFan, TVertexSet(q, 4));
    // Read while the batch still holds 24-byte vertices, before the 28-byte type replaces them.
    uint32_t capacity24 = cache->GetVertexCapacity();
    TVertexScreen s[3] = {};
    cache->AddVertices(kPrimTriangleList, TVertexSet(s, 3));
    EXPECT_EQ(Draws().size(), 1u);
    // The buffer keeps its size in bytes and the capacity is recomputed from the new stride, with
    // 65535 as the upper bound.
    EXPECT_EQ(cache->GetVertexCapacity(), std::min<uint32_t>(cache->GetBufferSize() / 28, 65535));
    // Less or equal, not less: a 2 MiB buffer would hold 87381 vertices of 24 bytes or 74898 of
    // 28, and both are cut to 65535.
    EXPECT_LE(cache->GetVertexCapacity(), capacity24);
}

// The buffer is sized as the primitive limit times 28 bytes, capped at 2097152. A limit of 74898
// gives 2097144 and just fits; 74899 would give 2097172 and gets the cap.
TEST_F(DrawCacheTest, BufferFollowsTheDevicesPrimitiveLimitAndOnlyGrows) {
    struct Case {
        uint32_t limit;
        uint32_t bytes;
    } cases[] = {
        {1000, 28000},        // grows to the limit
        {500, 28000},         // a smaller limit keeps the larger buffer
        {74898, 2097144},     // just under the cap
        {74899, 2097152},     // capped at 2 MiB
        {1000000, 2097152},
    };
    // One cache serves all rows, so the order of the rows matters: the limit of 500 is tried on
    // the buffer that 1000 made, which shows that it does not shrink.
    TDrawCache fresh(impl.get());
    for (const Case& c : cases) {
        TGpuCaps caps = device->GetDeviceCaps();
        caps.maxPrimitiveCount = c.limit;
        device->SetDeviceCaps(caps);
        // Init is called again for each row because that is where the cache takes up the changed
        // limit.
        fresh.Init();
        EXPECT_EQ(fresh.GetBufferSize(), c.bytes) << c.limit;
        EXPECT_EQ(fresh.GetIndexCapacity(), 65535u);
    }
    // A set larger than the capacity is dropped.
    TGpuCaps caps = device->GetDeviceCaps();
    caps.maxPrimitiveCount = 1;
    device->SetDeviceCaps(caps);
    // A new cache is needed here, since the one above would keep its 2 MiB buffer whatever the
    // limit.
    TDrawCache tiny(impl.get());
    tiny.Init();  // 28 bytes: one 24-byte vertex
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);
    // The fan needs six vertices as a list and the buffer has room for one. The set must vanish
    // whole: nothing pending and nothing drawn.
    tiny.AddVertices(kPrimTriangleFan, TVertexSet(q, 4));
    EXPECT_FALSE(tiny.IsPending());
    EXPECT_TRUE(Draws().empty());
}

TEST_F(DrawCacheTest, TextureCoordinatesMapIntoTheUsedPart) {
    auto texture = std::make_shared<TestTexture>(*device, 8, 8, false);
    // The used part starts at (0.5, 0.25) and is 0.25 wide and 0.5 high, so u becomes 0.5 + u *
    // 0.25 and v becomes 0.25 + v * 0.5. The corner (1, 1) lands on (0.75, 0.75).
    texture->SetSourceRect(0.5f, 0.25f, 0.25f, 0.5f);
    impl->SetWantedTexture(texture);
    TVertexColorTex q[4];
    MakeQuad(q, 0, 0, 1, 1, 0xFFFFFFFFu);  // uv (0,0) .. (1,1)
    cache->AddVertices(kPrimTriangleFan, TVertexSet(q, 4));
    cache->Flush();
    const std::vector<uint8_t>& bytes = device->LastDrawVertices();
    // Also guards the reads below, which go up to vertex 5 of the raw bytes.
    ASSERT_EQ(bytes.size(), 6 * sizeof(TVertexColorTex));
    const TVertexColorTex* got = reinterpret_cast<const TVertexColorTex*>(bytes.data());
    // Fan 0,1,2 then 0,2,3: vertex 2 is the quad's corner 2 at uv (1,1).
    EXPECT_FLOAT_EQ(got[0].u, 0.5f);
    EXPECT_FLOAT_EQ(got[0].v, 0.25f);
    EXPECT_FLOAT_EQ(got[2].u, 0.75f);
    EXPECT_FLOAT_EQ(got[2].v, 0.75f);
    // Vertex 5 ends the second triangle, so it is corner 3 at uv (0, 1), which maps to (0.5,
    // 0.75).
    EXPECT_FLOAT_EQ(got[5].u, 0.5f);
    EXPECT_FLOAT_EQ(got[5].v, 0.75f);
    // The caller's vertices are not changed.
    EXPECT_EQ(q[2].u, 1.0f);
}

}  // namespace
}  // namespace TR50
