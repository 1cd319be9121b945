// An inline file, included by missed.cpp.
inline void FromInl(TMutex& m)
{
    m.Unlock();
}
