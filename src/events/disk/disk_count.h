// Counting the machine's disks and partitions from the kernel's block-device directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"

namespace events::disk {

// Whether name matches ^nvme\d+n\d+$ (ASCII digits, whole text): an NVMe namespace, not a
// controller path such as nvme0c0n1 nor a partition such as nvme0n1p1.
bool isNvmeNamespaceName(std::string_view name);

// Whether a /sys/block entry is a disk: floppy, SCSI/SATA, IDE, virtio, optical or NVMe namespace.
// Loop, ram, device-mapper, md, mmcblk, zram and the like are not.
bool isDiskName(std::string_view name);

// Disks plus the partitions of all disks under blockDir (a /sys/block directory). A directory that
// cannot be listed contributes nothing, so counting never fails.
int countDisksAndPartitions(const std::string& blockDir);

// The count under <root>/block; the error is always absent.
common::errors::Result<int> getNumberOfDisks(const std::string& root);

}  // namespace events::disk
