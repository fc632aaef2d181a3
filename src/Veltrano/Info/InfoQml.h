#pragma once

namespace ptt::info {

// The QML types of "Veltrano.Info": the pages' models, made by the screens
// that open the pages.
void registerInfoQmlTypes();

}  // namespace ptt::info
