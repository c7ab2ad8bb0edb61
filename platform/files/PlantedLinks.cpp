#include "platform/files/PlantedLinks.h"

#include <unistd.h>

#include "platform/files/PathPlace.h"
#include "platform/files/PathWalk.h"

bool wzfiles::isPlantedLink(const char* path, const struct stat& entry) {
    if (!S_ISLNK(entry.st_mode) || entry.st_uid == 0 || entry.st_uid == ::geteuid()) {
        return false;
    }
    detail::PathPlace place;
    // Beneath the root no link that leaves it is followed, and what stands at an item's name is replaced or kept.
    return place.parent(path) == 0 && !place.root() && detail::isForeignLink(place.dirfd(), entry);
}
