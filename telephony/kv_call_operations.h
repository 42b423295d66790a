// The virtual operations of a channel (`TagKvCall`), in slot order, written once.
//
// KV_CALL_OPERATIONS(OP, DTOR) expands OP(result, name, (parameters)) for every operation
// and DTOR() for the destructor, which takes the last slot. kv_call.h expands it into the
// declarations and into the table of operation names, so the order of the declarations
// and the order of the names cannot drift apart. Reserved slots are named after their
// slot number. Texts in are zero-terminated; texts out are std::string references.
#pragma once

// The group comments give slot numbers, and a slot is only a position in this list. Inserting,
// removing or moving an OP shifts every later slot and the name table together, which is why
// unused slots stay in place as Reserved14, Reserved28, Reserved29 and Reserved37. The list has
// 112 operations in slots 0 to 111, and DTOR takes slot 112, so kKvCallOperationCount is 113. Each
// parameter list is passed as one parenthesised argument so its commas do not split the macro
// call. The name table uses only the name.
#define KV_CALL_OPERATIONS(OP, DTOR)                                                              \
    /* 0 - 14: loop play, numbers, call control */                                                \
    OP(int, ReLoopPlay, ())                                                                       \
    OP(void, SetCallerId, (const char* number))                                                   \
    OP(void, SetSubAddr, (const char* first, const char* second))                                 \
    OP(void, SetFirstCalleeId, (const char* number, int value))                                   \
    OP(void, OpenLine, ())                                                                        \
    OP(void, CloseLine, ())                                                                       \
    OP(void, ClearKeys, ())                                                                       \
    OP(int, OutCall, (const char* number))                                                        \
    OP(int, WaitRing, (int seconds))                                                              \
    OP(int, IsRings, (int mode))                                                                  \
    OP(int, SetCharge, (int flag))                                                                \
    OP(int, Answer, (int flag))                                                                   \
    OP(int, IsRinging, (std::string & caller, std::string & callee))                              \
    OP(int, SipGetPeerMsg, (std::string & first, std::string & second, int size))                 \
    OP(int, Reserved14, ())                                                                       \
    /* 15 - 29: playing, recording, keys */                                                       \
    OP(int, Play, (const char* file, int breakOnKey, int async))                                  \
    OP(int, PlayMemVoice,                                                                         \
       (const unsigned char* data, int start, int length, int mode, int breakOnKey))              \
    OP(int, StartLoopPlay, (const char* file, int flag))                                          \
    OP(int, PcPlay, (const char* file, int loop, int wait, int breakOnKey))                       \
    OP(int, IsPcPlayEnd, ())                                                                      \
    OP(int, Record, (const char* file, int maxSeconds, int breakOnKey))                           \
    OP(int, StartRecord, (const char* file, int maxSeconds))                                      \
    OP(int, GetKeys, (std::string & keys, int maxLength, int timeoutSeconds, char endKey))        \
    OP(int, SetKeyTime, (int seconds))                                                            \
    OP(int, SetKeys, (const char* keys))                                                          \
    OP(int, KeysLen, ())                                                                          \
    OP(void, Stop, ())                                                                            \
    OP(void, Hangup, ())                                                                          \
    OP(int, Reserved28, ())                                                                       \
    OP(int, Reserved29, ())                                                                       \
    /* 30 - 41: numbers, fax, speech, ring-back */                                                \
    OP(int, GetCallerId, (std::string & number))                                                  \
    OP(int, GetCalleeId, (std::string & number))                                                  \
    OP(int, GetFirstCalleeId, (std::string & number))                                             \
    OP(void, SetFaxLocalId, (const char* id))                                                     \
    OP(void, GetFaxResource, (int& first, int& second))                                           \
    OP(int, SendFax, (const char* file))                                                          \
    OP(int, RecvFax, (const char* file))                                                          \
    OP(void, Reserved37, ())                                                                      \
    OP(int, TxtSpeak, (const char* text, int isFile, int isMarkup, int enabled))                  \
    OP(int, TxtSpeakToFile, (const char* text, const char* path, int format, int chinese))        \
    OP(unsigned char, SetNobkringAns, (unsigned char flag))                                       \
    OP(unsigned char, GetNobkringAns, ())                                                         \
    /* 42 - 53: volume, tones, linking */                                                         \
    OP(void, SetVolume, (int value, int level))                                                   \
    OP(void, SetBusyPara, (int a, int b, int c))                                                  \
    OP(void, SetRingbackPara, (int a, int b, int c))                                              \
    OP(void, SetSignalFreqPara, (int a, int b, int c))                                            \
    OP(void, EnableLineSpeaker, (int flag))                                                       \
    OP(int, LinkTo, (int destLine, int mode))                                                     \
    OP(int, UnlinkTo, (int destLine, int mode))                                                   \
    OP(int, UnlinkAll, ())                                                                        \
    OP(int, ListenTo, (int destLine, int mode))                                                   \
    OP(int, GetLinkList, (std::vector<int> & a, std::vector<int> & b, std::vector<int> & c))      \
    OP(unsigned char, SetBreak, (unsigned char flag))                                             \
    OP(int, Dial, (const char* number))                                                           \
    /* 54 - 66: instant messages */                                                               \
    OP(int, ImSend, (const char* to, const char* text, const char* data))                         \
    OP(int, ImTest, ())                                                                           \
    OP(int, ImRead, (std::string & a, std::string & b, std::string & c, std::string & d))         \
    OP(int, ImRecv, (std::string & a, std::string & b))                                           \
    OP(int, ImMsgGetField,                                                                        \
       (const char* message, const char* field, const char* fallback, std::string& value))        \
    OP(int, ImMakeAns,                                                                            \
       (const char* message, int code, const char* a, const char* b, const char* c,               \
        const char* d))                                                                           \
    OP(int, ImMsgFree, (const char* message))                                                     \
    OP(int, ImMakeReq, (const ImReqFields& fields, std::string& id))                              \
    OP(int, ImFileSend, (const char* text, ImFileSendOutputs& outputs))                           \
    OP(int, ImFileRecv, (int a, const char* text, int b, ImFileRecvOutputs& outputs))             \
    OP(int, ImFileCheck, (int handle, std::string& a, std::string& b))                            \
    OP(int, ImFileEnd, (int handle))                                                              \
    OP(int, ImFileProcAnswer, (const char* text))                                                 \
    /* 67 - 82: dialling, online test, media link, FSK, SIP addresses */                          \
    OP(int, CheckDial, ())                                                                        \
    OP(int, MakeRing, (const char* text))                                                         \
    OP(int, GetHookState, ())                                                                     \
    OP(int, TransferTo, (const char* text))                                                       \
    OP(bool, IsOnline, ())                                                                        \
    OP(int, LinkCall, (TagKvCall * other))                                                        \
    OP(int, UnlinkCall, ())                                                                       \
    OP(int, StartRtp, ())                                                                         \
    OP(int, EndRtp, ())                                                                           \
    OP(int, GetCallType, ())                                                                      \
    OP(int, SendFskMsg, (int a, const char* text, int b))                                         \
    OP(int, RecvFskMsg, (int& number, std::string& text, int size))                               \
    OP(int, SipGetDestAddr, (const char* text, std::string& addr))                                \
    OP(int, SipGetAccAddr, (const char* a, const char* b, std::string& text, int& number))        \
    OP(int, SipSetDialRoute, (const char* a, const char* b))                                      \
    OP(int, SipGetRtpCount, (int& a, int& b))                                                     \
    /* 83 - 85: SIP notification routines */                                                      \
    OP(int, SetOnSipGetAccPwd, (const SipNotifyRoutine& routine))                                 \
    OP(int, SetOnSipGetAccPwdIp, (const SipNotifyRoutine& routine))                               \
    OP(int, SetOnSipRegisterNotify, (const SipNotifyRoutine& routine))                            \
    /* 86 - 96: SIP conference rooms */                                                           \
    OP(int, CreateConfRoom, (int& sipRoom, int& roomId))                                          \
    OP(int, JoinConfRoom, (int roomId, int sipRoom, int listenOnly))                              \
    OP(int, LeaveConfRoom, (int roomId, int sipRoom))                                             \
    OP(int, CloseConfRoom, (int roomId, int sipRoom))                                             \
    OP(int, StartConfRoomRecord, (int roomId, int sipRoom, const char* file, int& recordId))      \
    OP(int, StopConfRoomRecord, (int roomId, int sipRoom, int recordId))                          \
    OP(int, StartConfMemberRecord, (int memberChannel, const char* file, int& recordId))          \
    OP(int, StopConfMemberRecord, (int recordId))                                                 \
    OP(int, StartConfRoomPlay, (int roomId, int sipRoom, const char* file, int& playId))          \
    OP(int, IsConfRoomPlayEnd, (int roomId, int sipRoom, int playId))                             \
    OP(int, StopConfRoomPlay, (int roomId, int sipRoom, int playId))                              \
    /* 97 - 105: SIP proxy */                                                                     \
    OP(int, SipProxyRecv, (std::string & a, std::string & b, std::string & c, std::string & d))   \
    OP(int, SipProxyGetField,                                                                     \
       (const char* message, const char* field, const char* fallback, std::string& value))        \
    OP(int, SipProxyAddField, (const char* message, const char* field, const char* value, int n)) \
    OP(int, SipProxyRemoveField, (const char* message, const char* field))                        \
    OP(int, SipProxySend, (const char* message, const char* text))                                \
    OP(int, SipProxySendEx, (const char* message, const char* text, int n))                       \
    OP(int, SipProxyDirAns, (const char* message, int code, const char* text))                    \
    OP(int, SipProxySendKeepAlives, (const char* a, const char* b))                               \
    OP(int, SipUnregisterSpecUser, (const char* user))                                            \
    /* 106 - 112: RTP address, signalling parameters, channel status */                           \
    OP(int, SipSetRtpAddr, (const char* text, int port, const char* address))                     \
    OP(int, SetSigPara, (int kind, int value))                                                    \
    OP(int, SetSigParaText, (int kind, const char* text))                                         \
    OP(int, SipGetAccStat, (const char* text))                                                    \
    OP(bool, IsMediaOk, ())                                                                       \
    OP(int, GetChState, ())                                                                       \
    DTOR()
