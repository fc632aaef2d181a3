#pragma once

// The pictures a painted voice item keeps on the scene's side: textures by
// key, each with where it lies and what it holds, for the item's current
// look (its generation, size and pixel ratio). A frame then only picks
// pictures; one that is missing is painted once and added. Lives on the
// render thread with the item's node and owns its textures.

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <map>

class QSGTexture;

namespace ptt::voice {

class ScenePictures {
public:
    struct Picture {
        QSGTexture* texture = nullptr;
        QRectF rect;  // where it lies in the item
        std::int64_t bytes = 0;
        std::uint64_t lastShown = 0;
    };

    ScenePictures() = default;
    ~ScenePictures() { clear(); }
    ScenePictures(const ScenePictures&) = delete;
    ScenePictures& operator=(const ScenePictures&) = delete;

    // Whether the pictures were painted for this look.
    bool isFor(int generation, QSizeF size, qreal ratio) const {
        return generation == generation_ && size == size_ && ratio == ratio_;
    }
    // Drops every picture and remembers the look the next are painted for.
    // Whatever shows them must let go of their textures first.
    void renew(int generation, QSizeF size, qreal ratio);
    qreal ratio() const { return ratio_; }

    // The picture of `key`, marked as shown now; nullptr when there is none.
    Picture* show(int key);
    // Takes `texture` (and its bytes) as the picture of `key`, shown now. A
    // picture it replaces is freed: whatever shows it must let go first.
    Picture& add(int key, QSGTexture* texture, QRectF rect, std::int64_t bytes);

    // Drops the least recently shown pictures, never `keep`, until the rest
    // hold at most `budget` bytes.
    void trim(int keep, std::int64_t budget);
    void clear();

    std::int64_t bytes() const { return bytes_; }
    std::size_t size() const { return pictures_.size(); }

private:
    int generation_ = -1;
    QSizeF size_;
    qreal ratio_ = 0;
    std::map<int, Picture> pictures_;
    std::int64_t bytes_ = 0;
    std::uint64_t shown_ = 0;
};

}  // namespace ptt::voice
