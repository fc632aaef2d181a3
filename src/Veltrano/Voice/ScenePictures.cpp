/*
 * Keeps a texture for each integer key, with a running byte total. A rising counter stamps a
 * picture when show finds it or add stores it, and trim frees those with the lowest stamps.
 * Replacing, trimming and clearing delete textures, so pointers to them must not outlive these
 * calls.
 */
#include "Veltrano/Voice/ScenePictures.h"

#include <QSGTexture>

namespace ptt::voice {

void ScenePictures::renew(int generation, QSizeF size, qreal ratio) {
    clear();
    generation_ = generation;
    size_ = size;
    ratio_ = ratio;
}

ScenePictures::Picture* ScenePictures::show(int key) {
    const auto it = pictures_.find(key);
    if (it == pictures_.end()) return nullptr;
    it->second.lastShown = ++shown_;
    return &it->second;
}

ScenePictures::Picture& ScenePictures::add(int key, QSGTexture* texture, QRectF rect, std::int64_t bytes) {
    Picture& picture = pictures_[key];
    if (picture.texture != texture) delete picture.texture;
    // A new key starts with 0 bytes, so one sum serves adding and replacing: 500 bytes in place of
    // 300 add 200.
    bytes_ += bytes - picture.bytes;
    picture = {texture, rect, bytes, ++shown_};
    return picture;
}

void ScenePictures::trim(int keep, std::int64_t budget) {
    // The last picture stays even if it alone exceeds the budget.
    while (bytes_ > budget && pictures_.size() > 1) {
        auto oldest = pictures_.end();
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
            if (it->first == keep) continue;
            if (oldest == pictures_.end() || it->second.lastShown < oldest->second.lastShown) oldest = it;
        }
        if (oldest == pictures_.end()) return;
        bytes_ -= oldest->second.bytes;
        delete oldest->second.texture;
        pictures_.erase(oldest);
    }
}

void ScenePictures::clear() {
    for (auto& [key, picture] : pictures_) delete picture.texture;
    pictures_.clear();
    bytes_ = 0;
}

}  // namespace ptt::voice
