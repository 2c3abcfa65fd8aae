// The stand-in transfer plug-in entry points; each answers its place in the table. A library
// that defines VEK_TRANSFER_WITHOUT_DELTA_SAVE first leaves out the twelfth.
#pragma once
#define VEK_TRANSFER_EXPORT extern "C" __attribute__((visibility("default"))) int

VEK_TRANSFER_EXPORT QELSysTransferObjectCreate() { return 1; }
VEK_TRANSFER_EXPORT QELSysTransferObjectDelete() { return 2; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureInit() { return 3; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureIter() { return 4; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureFina() { return 5; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureLoad() { return 6; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureSave() { return 7; }
VEK_TRANSFER_EXPORT QELSysTransferSignatureReset() { return 8; }
VEK_TRANSFER_EXPORT QELSysTransferDeltaInit() { return 9; }
VEK_TRANSFER_EXPORT QELSysTransferDeltaIter() { return 10; }
VEK_TRANSFER_EXPORT QELSysTransferDeltaFina() { return 11; }
#ifndef VEK_TRANSFER_WITHOUT_DELTA_SAVE
VEK_TRANSFER_EXPORT QELSysTransferDeltaSave() { return 12; }
#endif
VEK_TRANSFER_EXPORT QELSysTransferPatchInit() { return 13; }
VEK_TRANSFER_EXPORT QELSysTransferPatchIter() { return 14; }
VEK_TRANSFER_EXPORT QELSysTransferPatchFina() { return 15; }
