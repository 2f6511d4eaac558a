// Screen-cast frames through PipeWire: one input stream per node on a
// connection of PipeWire's own thread, holding each stream's newest buffer.
#include "platform/gtk/screen/pipewire_frames.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/backend.h"
#include "platform/gtk/screen/output_map.h"

namespace plat::gtk {
namespace {

// Enough for the colour under a window that the user moves by hand, and
// little work for the compositor.
constexpr int kMaxFramesPerSecond = 5;

// Several Frames may be opened in one process, so call_once runs pw_init a single time and makes a
// second caller wait until it is done.
void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Where red, green and blue sit in a 4-byte pixel of a format.
struct Channels {
  int R, G, B;
};

// The offsets are bytes in memory order, as the format names spell them: BGRx stores blue at byte
// 0, green at 1 and red at 2. Alpha and padding bytes are ignored. For a format outside these
// eight it returns false and leaves `channels` untouched.
bool ChannelsOf(std::uint32_t format, Channels* channels) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      *channels = {2, 1, 0};
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      *channels = {0, 1, 2};
      return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      *channels = {1, 2, 3};
      return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      *channels = {3, 2, 1};
      return true;
    default:
      return false;
  }
}

// The formats a tick can read, in the CPU's memory. The first offer caps
// the rate; a producer that only sends a fixed rate gets the second.
const spa_pod* FormatOffer(spa_pod_builder* builder, bool capped) {
  // 640 x 480 is only the preferred default; a producer can settle on its own size anywhere within
  // the range.
  spa_rectangle size{640, 480}, minSize{1, 1}, maxSize{16384, 16384};
  spa_fraction variable{0, 1}, most{kMaxFramesPerSecond, 1};
  spa_pod_frame frame;
  spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  // An enum choice lists its default first and then the alternatives, so BGRx stands twice and the
  // count is 9 for eight formats. This list must stay in step with ChannelsOf.
  spa_pod_builder_add(
      builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                             SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), 0);
  // A framerate of 0/1 means a variable rate, with the ceiling carried by maxFramerate. Without
  // the cap neither property is named, so any rate of the producer matches.
  if (capped) {
    spa_pod_builder_add(builder, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&variable, &variable, &most),
                        SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&most, &variable, &most), 0);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

class Frames;

// One node's stream and the frame last kept from it. PipeWire's handlers get its address as their
// data pointer, so it must stay at one place in memory until its listener is removed.
struct Stream {
  Frames* Owner = nullptr;
  // Written after the start only with both the loop lock and the mutex held, so either lock is
  // enough to read it.
  StreamPlace Place;
  pw_stream* Handle = nullptr;
  spa_hook Listener{};
  bool Connected = false;  // PipeWire's thread only
  bool EndSent = false;    // PipeWire's thread only

  // The rest is shared with the main loop, under the owner's mutex.
  bool Readable = false;  // a format whose pixels we can read
  int Width = 0, Height = 0;
  Channels Order{};
  pw_buffer* Held = nullptr;  // the newest frame, kept from the producer
  // Points into the mapped memory of Held, with the chunk's offset already added; it is set and
  // cleared together with Held.
  const std::uint8_t* Pixels = nullptr;
  std::size_t Stride = 0;
};

// Owns the connection, its thread and the streams. Handlers run on PipeWire's thread with the loop
// lock held, while Read takes just the mutex and so need not wait for PipeWire's own work.
class Frames final : public PipeWireFrames {
 public:
  explicit Frames(Ended ended) : ended_(std::move(ended)) {}
  ~Frames() override;

  bool Start(int fd, const std::vector<StreamPlace>& places, std::string* why);
  bool Read(int x, int y, int width, int height, ColorValue* pixels) override;
  void Place(const std::vector<StreamPlace>& places) override;

 private:
  static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
  static void OnGlobalRemoved(void* data, std::uint32_t id);
  static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
  static void OnRemoveBuffer(void* data, pw_buffer* buffer);
  static void OnProcess(void* data);

  void End(const std::string& reason);
  void EndStream(Stream* stream, const std::string& reason);

  // Called on PipeWire's thread with a node's id, or with 0 when the whole connection has ended.
  // It must not destroy this object there, since the destructor stops and joins that same thread.
  Ended ended_;
  bool endedSent_ = false;  // PipeWire's thread only
  // Where both locks are needed, the loop lock comes first and this second, as in Place and in the
  // handlers; the reverse order could deadlock.
  std::mutex mutex_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  // Held by pointer so that a Stream keeps its address when the vector grows or closes a gap.
  std::vector<std::unique_ptr<Stream>> streams_;
};

// Also cleans up after a Start that failed halfway, hence the null checks. The order runs from
// dependants to what they depend on: streams and registry, then the core, the context and the
// loop.
Frames::~Frames() {
  // Once the thread has stopped, nothing else touches these.
  if (loop_) pw_thread_loop_stop(loop_);
  // Taken down on purpose: the streams' last state changes are nobody's news.
  for (auto& stream : streams_) {
    if (!stream->Handle) continue;
    spa_hook_remove(&stream->Listener);
    pw_stream_destroy(stream->Handle);
  }
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

// Takes over `fd` whatever the outcome. On failure it fills `why` and leaves what was built so far
// to the destructor.
bool Frames::Start(int fd, const std::vector<StreamPlace>& places, std::string* why) {
  InitPipeWire();
  loop_ = pw_thread_loop_new("colorprobe-frames", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  if (!context_ || pw_thread_loop_start(loop_) < 0) {
    // PipeWire has not been given the descriptor yet, so it is closed here. Once passed to
    // pw_context_connect_fd, it is PipeWire's to close, on an error too.
    close(fd);
    *why = "PipeWire could not start its thread";
    return false;
  }
  // The thread is already running, so calls on its objects need the loop lock. It also holds back
  // the handlers until every stream is in the list.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
  if (!core_) {
    // Saved at once, because unlocking may change errno.
    const int error = errno;
    pw_thread_loop_unlock(loop_);
    *why = std::string("PipeWire refused the portal's connection: ") + std::strerror(error);
    return false;
  }
  // The listener keeps a pointer to this table instead of a copy, so it has to outlive the call;
  // the same goes for the two tables below.
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
  }();
  pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
  // A node that leaves the registry is a stream the compositor ended.
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  static const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = OnGlobalRemoved;
    return events;
  }();
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = OnStateChanged;
    events.param_changed = OnParamChanged;
    events.remove_buffer = OnRemoveBuffer;
    events.process = OnProcess;
    return events;
  }();
  bool ok = true;
  for (const StreamPlace& place : places) {
    auto stream = std::make_unique<Stream>();
    stream->Owner = this;
    stream->Place = place;
    stream->Handle = pw_stream_new(
        core_, "colorprobe",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_APP_ID, kApplicationId, nullptr));
    // Such a stream never enters the list, so each one in it has a handle.
    if (!stream->Handle) {
      ok = false;
      break;
    }
    // Listening starts before connecting, so that the first state change and the format are not
    // missed.
    pw_stream_add_listener(stream->Handle, &stream->Listener, &streamEvents, stream.get());
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Both offers are built one after the other in the same buffer, the capped one first because
    // the order states the preference.
    const spa_pod* offers[] = {FormatOffer(&builder, true), FormatOffer(&builder, false)};
    // MAP_BUFFERS has PipeWire map the buffers' memory, which gives OnProcess a data pointer it
    // can read from.
    const int result = pw_stream_connect(
        stream->Handle, PW_DIRECTION_INPUT, place.Node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        offers, 2);
    // Added before the result is checked, so that the destructor also removes the listener and
    // destroys the handle of a stream that failed to connect.
    streams_.push_back(std::move(stream));
    if (result < 0) {
      ok = false;
      break;
    }
  }
  pw_thread_loop_unlock(loop_);
  if (!ok) *why = "PipeWire could not connect a stream to the screen";
  return ok;
}

// Reports the end of the whole connection once, as node 0. After that EndStream stays silent too,
// as the streams fall with the connection.
void Frames::End(const std::string& reason) {
  if (endedSent_) return;
  endedSent_ = true;
  plat::WriteLog("screen-cast stream: " + reason);
  ended_(0, reason);
}

// One ending can arrive both as a removed node and as a state change; EndSent lets only the first
// through. The stream stays in the list until Place leaves out its node.
void Frames::EndStream(Stream* stream, const std::string& reason) {
  if (endedSent_ || stream->EndSent) return;
  stream->EndSent = true;
  plat::WriteLog("screen-cast stream of node " + std::to_string(stream->Place.Node) + ": " +
                 reason);
  ended_(stream->Place.Node, reason);
}

// Matches streams to places by node: with streams 41 and 42 and places for 42 and 43, 41 is
// destroyed, 42 gets its new place, and no stream is opened for 43. An empty list drops them all.
void Frames::Place(const std::vector<StreamPlace>& places) {
  std::vector<std::unique_ptr<Stream>> dropped;
  pw_thread_loop_lock(loop_);
  {
    // Held over the whole change, so Read sees either the old places and streams or the new ones,
    // never a mix.
    const std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](std::unique_ptr<Stream>& stream) {
      const auto found = std::find_if(places.begin(), places.end(), [&](const StreamPlace& p) {
        return p.Node == stream->Place.Node;
      });
      if (found != places.end()) {
        stream->Place = *found;
        return false;
      }
      dropped.push_back(std::move(stream));
      return true;
    });
  }
  for (auto& stream : dropped) {
    // With the listener gone, destroying the handle calls no handler on this Stream, which is
    // freed when `dropped` goes out of scope.
    spa_hook_remove(&stream->Listener);
    pw_stream_destroy(stream->Handle);
  }
  pw_thread_loop_unlock(loop_);
}

void Frames::OnCoreError(void* data, std::uint32_t id, int /*seq*/, int res, const char* message) {
  // Errors on other ids concern a single object of the connection, and a stream reports its own
  // through OnStateChanged.
  if (id != PW_ID_CORE) return;
  static_cast<Frames*>(data)->End(res == -EPIPE ? std::string("the PipeWire connection closed")
                                                : std::string("PipeWire: ") + message);
}

void Frames::OnGlobalRemoved(void* data, std::uint32_t id) {
  auto* self = static_cast<Frames*>(data);
  for (const auto& stream : self->streams_)
    if (stream->Place.Node == id)
      self->EndStream(stream.get(), "the compositor removed the screen's stream");
}

void Frames::OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                            const char* error) {
  auto* stream = static_cast<Stream*>(data);
  plat::WriteLog("screen-cast stream of node " + std::to_string(stream->Place.Node) + ": " +
                 pw_stream_state_as_string(state));
  // Unconnected counts as an end only after the stream was once paused or streaming; before that
  // it is merely the state a stream begins in.
  if (state == PW_STREAM_STATE_ERROR)
    stream->Owner->EndStream(stream, std::string("stream error: ") + (error ? error : "unknown"));
  else if (state == PW_STREAM_STATE_UNCONNECTED && stream->Connected)
    stream->Owner->EndStream(stream, "the stream was disconnected");
  else if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
    stream->Connected = true;
}

void Frames::OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* stream = static_cast<Stream*>(data);
  // A null param means that the format was cleared, which leaves the stored one in place.
  if (!param || id != SPA_PARAM_Format) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
    return;
  Channels order{};
  const bool readable =
      ChannelsOf(info.format, &order) && info.size.width > 0 && info.size.height > 0;
  {
    // Format fields change together under the mutex, so Read cannot pair a new width with an old
    // channel order.
    const std::lock_guard lock(stream->Owner->mutex_);
    stream->Readable = readable;
    stream->Width = static_cast<int>(info.size.width);
    stream->Height = static_cast<int>(info.size.height);
    stream->Order = order;
  }
  std::fprintf(stderr,
               "colorprobe: screen-cast stream of node %u: %u x %u pixels, format %u%s, at most "
               "%u/%u frames per second\n",
               stream->Place.Node, info.size.width, info.size.height, info.format,
               readable ? "" : " (not readable)", info.max_framerate.num, info.max_framerate.denom);

  // Buffers the CPU can map; one is always held back, so ask for spares.
  std::uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 3, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
  pw_stream_update_params(stream->Handle, params, 1);
}

// The buffer's memory goes away after this call. Taking the mutex waits for a Read in progress,
// and clearing Pixels keeps later ones off it.
void Frames::OnRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* stream = static_cast<Stream*>(data);
  const std::lock_guard lock(stream->Owner->mutex_);
  if (stream->Held == buffer) {
    stream->Held = nullptr;
    stream->Pixels = nullptr;
  }
}

void Frames::OnProcess(void* data) {
  auto* stream = static_cast<Stream*>(data);
  pw_buffer* newest = pw_stream_dequeue_buffer(stream->Handle);
  if (!newest) return;
  // Drains the queue down to its last buffer: with A, B and C waiting, A and B go straight back to
  // the producer and C remains.
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream->Handle)) {
    pw_stream_queue_buffer(stream->Handle, newest);
    newest = next;
  }
  const spa_buffer* buffer = newest->buffer;
  const spa_data* plane = buffer->n_datas > 0 ? &buffer->datas[0] : nullptr;
  pw_buffer* old = newest;  // given back below unless it is kept
  // A buffer with no mapped data, an empty chunk or a corrupted one goes back unused, and the
  // frame held before stays readable.
  if (plane && plane->data && plane->chunk && plane->chunk->size > 0 &&
      !(plane->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    const std::lock_guard lock(stream->Owner->mutex_);
    // With no positive stride given, rows are taken as tightly packed: a width of 1920 makes 7680
    // bytes.
    const std::size_t stride = plane->chunk->stride > 0
                                   ? static_cast<std::size_t>(plane->chunk->stride)
                                   : static_cast<std::size_t>(stream->Width) * 4;
    // The extent that Read may touch. At 7680 bytes a row, 1080 rows and offset 0 it is 8294400
    // bytes, and a smaller mapping is refused below.
    const std::size_t needed =
        plane->chunk->offset + stride * static_cast<std::size_t>(stream->Height);
    if (stream->Readable && stride >= static_cast<std::size_t>(stream->Width) * 4 &&
        needed <= plane->maxsize) {
      // The previous frame, null the first time, takes the new one's place as the buffer to give
      // back. It is queued only after the swap under the mutex, so no Read still uses it when the
      // producer may overwrite it.
      old = stream->Held;
      stream->Held = newest;
      stream->Pixels = static_cast<const std::uint8_t*>(plane->data) + plane->chunk->offset;
      stream->Stride = stride;
    }
  }
  if (old) pw_stream_queue_buffer(stream->Handle, old);
}

// Fills `pixels` row by row for the box at root point (x, y). False means that no stream holds a
// frame yet, and `pixels` is then untouched; otherwise single points may still be
// kPixelReadFailure.
bool Frames::Read(int x, int y, int width, int height, ColorValue* pixels) {
  const std::lock_guard lock(mutex_);
  if (std::none_of(streams_.begin(), streams_.end(),
                   [](const auto& stream) { return stream->Held != nullptr; }))
    return false;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      ColorValue value = kPixelReadFailure;
      for (const auto& stream : streams_) {
        // The stream's place, on the root and in the logical layout, and
        // where the point falls in its pixels: the same mapping as every
        // other source's, the buffer pixel under the logical pixel's centre.
        const StreamPlace& place = stream->Place;
        // A stream with no place that no monitor could be found for
        // answers for no point: taken at the origin, it would answer for
        // another stream's area.
        if (!place.Placed && !place.Root) continue;
        // A portal may leave out position or size. The origin and the stream's own pixel size then
        // stand in, which amounts to a scale of 1.
        const LogicalBox logical{place.Placed ? place.X : 0, place.Placed ? place.Y : 0,
                                 place.Sized ? place.Width : stream->Width,
                                 place.Sized ? place.Height : stream->Height};
        // Without a root box the root is taken to be the logical layout, so the logical box serves
        // as both.
        const std::optional<BufferPoint> at =
            StreamPixel(x + column, y + row, {place.Root.value_or(logical), logical}, stream->Width,
                        stream->Height);
        if (!at) continue;
        // A stream that covers the point but has no frame leaves the failure value, and the search
        // still ends with it.
        if (stream->Pixels) {
          const std::uint8_t* pixel = stream->Pixels +
                                      static_cast<std::size_t>(at->Y) * stream->Stride +
                                      static_cast<std::size_t>(at->X) * 4;
          const Channels& order = stream->Order;
          // Red goes in the lowest byte: red 0x12, green 0x34 and blue 0x56 give 0x563412.
          value = pixel[order.R] | (pixel[order.G] << 8) | (pixel[order.B] << 16);
        }
        break;
      }
      pixels[row * width + column] = value;
    }
  }
  return true;
}

}  // namespace

// The thread runs before this returns, so `ended` may be called that early.
std::unique_ptr<PipeWireFrames> PipeWireFrames::Open(int fd,
                                                     const std::vector<StreamPlace>& streams,
                                                     Ended ended, std::string* why) {
  auto frames = std::make_unique<Frames>(std::move(ended));
  // Returning null destroys `frames`, whose destructor stops the thread and releases whatever
  // Start had made.
  if (!frames->Start(fd, streams, why)) return nullptr;
  return frames;
}

}  // namespace plat::gtk
