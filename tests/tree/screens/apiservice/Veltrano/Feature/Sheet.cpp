// A sheet's model that sends its request past the feature's model.
#include "Veltrano/Feature/Sheet.h"

void Sheet::send() {
    QCoro::Task<QString> reply = vm_.apiService().sendATCommand(callsign_, ssid_, command_);
}
