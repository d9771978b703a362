// The processing methods one run of the command-line program produces results with.
#pragma once
#include <string>
#include <vector>

enum EBlendingType {
  EBlendingType_Adjust = 10,  // Natural
  EBlendingType_Intensive = 11,
  EBlendingType_Auto = 12,
  EBlendingType_TwoImages = 13,
  EBlendingType_Average = 14,
  EBlendingType_Realistic = 15  // Interior
};

enum EToneMappingMethod {
  EToneMappingMethod_Unknown = 0,
  EToneMappingMethod_DozevevUrudiruz = 1,
  EToneMappingMethod_VeduVeduvivodu = 2,
  EToneMappingMethod_VavovaveVavidavod = 3,
  EToneMappingMethod_ReviRuzavivu = 4
};

constexpr int kMethodParamCount = 60;

// Reads a settings XMP file into 60 floats; returns its method code, or -1.
int readXMPFile(const char *xmpPath, float *xmpData);

// The command line's Vedu Veduvivodu defaults: 60 zeros; returns 60.
int defSettings(int tmMethod, float *tmParam);

class ProcessingMethod {
 public:
  // From a settings file; throws std::runtime_error("Can't read XMP file") when it cannot be read.
  explicit ProcessingMethod(const char *xmpFile);
  // Only Auto and Average need no parameters; any other type throws std::runtime_error.
  explicit ProcessingMethod(EBlendingType type);
  ProcessingMethod(EBlendingType type, const float *params);
  ProcessingMethod(EToneMappingMethod type, const float *params);

  int GetMethod() const { return method; }
  float *GetParams() { return params.data(); }
  const float *GetParams() const { return params.data(); }
  std::string GetTitle() const { return title; }
  void SetTitle(const std::string &t) { title = t; }
  int GetID() const { return id; }
  void SetID(int i) { id = i; }
  // Cell 51 is the opacity with which the result is blended with the sources.
  bool HasBlendWithOriginal() const { return params[51] > 0.0f; }

 private:
  int method = 0;
  std::string title;
  int id = 0;
  std::vector<float> params = std::vector<float>(kMethodParamCount, 0.0f);
};

class ProcessingMethodList {
 public:
  ProcessingMethodList();

  int GetSize() const { return int(list.size()); }
  ProcessingMethod &operator[](int index) { return list[size_t(index)]; }
  const ProcessingMethod &operator[](int index) const { return list[size_t(index)]; }

  bool HasMethod(EBlendingType type) const { return HasMethod(int(type)); }
  bool HasMethod(EToneMappingMethod type) const { return HasMethod(int(type)); }
  bool HasBlendingMethod() const;
  bool HasToneMappingMethod() const;
  bool HasToneMappingMethodWithBlendWithOriginal() const;
  bool HasBlendWithOriginal();

  ProcessingMethodList GetListOf(EBlendingType type) const { return GetListOf(int(type)); }
  ProcessingMethodList GetListOf(EToneMappingMethod type) const { return GetListOf(int(type)); }
  ProcessingMethodList GetListOfBlending() const;
  ProcessingMethodList GetListOfToneMapping() const;
  ProcessingMethodList AddList(const ProcessingMethodList &other) const;

  // Each appends the new method with the id (new size - 1); a throwing constructor leaves the
  // list unchanged.
  void AddMethod(const char *xmpFile);
  void AddMethod(EBlendingType type);
  void AddMethod(EBlendingType type, const float *params);
  void AddMethod(EToneMappingMethod type, const float *params);

  void RemoveBlendingMethods();
  void RemoveToneMappingMethods();

 private:
  bool HasMethod(int code) const;
  ProcessingMethodList GetListOf(int code) const;
  bool IsToneMapper(int code) const;
  bool IsBlender(int code) const;
  void Append(const ProcessingMethod &m);

  std::vector<ProcessingMethod> list;
  std::vector<EToneMappingMethod> toneMappers;
  std::vector<EBlendingType> blenders;
};
