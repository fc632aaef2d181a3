// The kept pictures of the painted voice items own their textures: a
// replaced, trimmed or renewed picture's texture is freed at once and only
// then, the least recently shown go first, and the one on screen never goes.

#include <gtest/gtest.h>

#include <QSGTexture>

#include <set>

#include "Veltrano/Voice/ScenePictures.h"

using namespace ptt::voice;

namespace {

class CountedTexture : public QSGTexture {
public:
    CountedTexture(int id, std::set<int>& alive) : id_(id), alive_(alive) { alive_.insert(id_); }
    ~CountedTexture() override { alive_.erase(id_); }
    qint64 comparisonKey() const override { return id_; }
    QSize textureSize() const override { return {1, 1}; }
    bool hasAlphaChannel() const override { return true; }
    bool hasMipmaps() const override { return false; }

private:
    int id_;
    std::set<int>& alive_;
};

}  // namespace

TEST(ScenePictures, TrimsTheLeastRecentlyShownAndFreesEveryTextureItDrops) {
    std::set<int> alive;
    {
        ScenePictures pictures;
        pictures.renew(1, QSizeF(70, 70), 1.0);
        for (int key = 0; key < 4; ++key) pictures.add(key, new CountedTexture(key, alive), {}, 100);
        EXPECT_EQ(pictures.bytes(), 400);

        // Shown again, 0 is now the most recent; 1 is the oldest.
        ASSERT_NE(pictures.show(0), nullptr);
        EXPECT_EQ(pictures.show(9), nullptr);
        pictures.trim(/*keep=*/1, /*budget=*/300);
        EXPECT_EQ(alive, (std::set<int>{0, 1, 3})) << "the least recently shown but the kept one goes first";
        EXPECT_EQ(pictures.bytes(), 300);
        pictures.trim(/*keep=*/1, /*budget=*/0);
        EXPECT_EQ(alive, (std::set<int>{1})) << "the picture on screen stays whatever the budget";
        EXPECT_EQ(pictures.bytes(), 100);

        // A picture painted again for its key replaces the old texture.
        pictures.add(1, new CountedTexture(11, alive), {}, 50);
        EXPECT_EQ(alive, (std::set<int>{11}));
        EXPECT_EQ(pictures.bytes(), 50);
        EXPECT_EQ(pictures.show(1)->texture->comparisonKey(), 11);

        EXPECT_TRUE(pictures.isFor(1, QSizeF(70, 70), 1.0));
        for (const auto& [generation, size, ratio] : {std::tuple{2, QSizeF(70, 70), 1.0},
                                                      std::tuple{1, QSizeF(71, 70), 1.0},
                                                      std::tuple{1, QSizeF(70, 70), 2.0}})
            EXPECT_FALSE(pictures.isFor(generation, size, ratio));
        pictures.renew(1, QSizeF(70, 70), 2.0);
        EXPECT_TRUE(alive.empty()) << "a new look drops every picture";
        EXPECT_EQ(pictures.bytes(), 0);

        pictures.add(5, new CountedTexture(5, alive), {}, 10);
    }
    EXPECT_TRUE(alive.empty()) << "the pictures' textures go with them";
}
