# Turns a form's Qt Designer description (.ui) into the C++ table both GUI backends build the
# form from, and the form's control members, bound by name. Run as
#   cmake -DUI=main_form.ui -DOUT=main_form_layout.h -P form_layout.cmake
# It reads the subset of .ui that our forms use: one widget per element, each property on one
# line (geometry, text, title, windowTitle, font, the dynamic property "cancel"), the tab stops.
file(STRINGS "${UI}" lines)
get_filename_component(ui_name "${UI}" NAME)

set(stack "")
set(controls "")
set(tabstops "")
foreach(line IN LISTS lines)
  if(line MATCHES "<widget class=\"([^\"]+)\" name=\"([^\"]+)\"")
    set(class "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(LENGTH stack depth)
    if(depth EQUAL 0)
      set(form "${name}")
      set(current "${name}")
    else()
      list(GET stack -1 parent)
      if(parent STREQUAL form)
        set(parent "")
      endif()
      list(APPEND controls "${name}")
      set(class_${name} "${class}")
      set(parent_${name} "${parent}")
      set(text_${name} "")
      set(cancel_${name} false)
      set(current "${name}")
    endif()
    list(APPEND stack "${name}")
  elseif(line MATCHES "</widget>")
    list(POP_BACK stack)
    if(stack)
      list(GET stack -1 current)
    endif()
  elseif(line MATCHES "<property name=\"geometry\"><rect><x>([0-9]+)</x><y>([0-9]+)</y><width>([0-9]+)</width><height>([0-9]+)</height>")
    set(geometry_${current} "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}")
  elseif(line MATCHES "<property name=\"(text|title|windowTitle)\"><string>([^<]*)</string>")
    set(text_${current} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "<property name=\"font\"><font><family>([^<]*)</family><pointsize>([0-9]+)</pointsize>")
    set(font_family "${CMAKE_MATCH_1}")
    set(font_points "${CMAKE_MATCH_2}")
  elseif(line MATCHES "<property name=\"cancel\"[^>]*><bool>true</bool>")
    set(cancel_${current} true)
  elseif(line MATCHES "<tabstop>([^<]+)</tabstop>")
    list(APPEND tabstops "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT form OR NOT geometry_${form})
  message(FATAL_ERROR "${UI}: no top-level widget with a geometry")
endif()

set(kind_QGroupBox GroupBox)
set(kind_QLabel Label)
set(kind_QLineEdit Edit)
set(kind_platform::TUpDown UpDown)
set(kind_QPushButton Button)
set(type_Edit TEdit)
set(type_UpDown TUpDown)
set(type_Button TButton)

set(table "")
set(members "")
set(bindings "")
foreach(name IN LISTS controls)
  set(kind "${kind_${class_${name}}}")
  if(NOT kind)
    message(FATAL_ERROR "${UI}: ${name}: class ${class_${name}} has no backend control")
  endif()
  list(FIND tabstops "${name}" tab)
  string(APPEND table "        {platform::ControlKind::${kind}, \"${name}\", \"${parent_${name}}\", "
    "{${geometry_${name}}}, \"${text_${name}}\", ${tab}, ${cancel_${name}}},\n")
  if(type_${kind})
    string(APPEND members "    platform::${type_${kind}}* ${name} = nullptr;\n")
    string(APPEND bindings "        ${name} = form.FindControl<platform::${type_${kind}}>(\"${name}\");\n")
  endif()
endforeach()
string(REGEX MATCH "^[0-9]+, [0-9]+, ([0-9]+), ([0-9]+)$" size "${geometry_${form}}")

file(WRITE "${OUT}.new" "// Generated from ${ui_name} by cmake/form_layout.cmake: edit the .ui, not this file.
#pragma once

#include \"platform/gui/form.h\"
#include \"platform/gui/form_layout.h\"

namespace forms {

inline const platform::FormLayout ${form}Layout{
    \"${form}\", \"${text_${form}}\", ${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, \"${font_family}\", ${font_points},
    {
${table}    }};

// The form's controls, found by name once the form has built them.
class ${form}Controls {
public:
${members}
protected:
    void BindControls(platform::TForm& form) {
${bindings}    }
};

} // namespace forms
")
# Rewritten only when it changes, so that an unchanged form rebuilds nothing.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
